#!/usr/bin/env python3
"""Checks of the training program: its refusals of bad input, and its
differentiable steps against the library's defined results.

Run: /usr/bin/python3 tools/train/test_train.py (needs python3-torch; CTest
runs it as TrainProgram and reports it skipped without torch).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
try:
    import torch
except ImportError:  # pragma: no cover
    print("python3-torch is not installed: skipped")
    sys.exit(77)

import cv2  # noqa: E402
import numpy as np  # noqa: E402

import vimora_ops as ops  # noqa: E402


def make_photos(folder, count=2):
    rng = np.random.RandomState(1)
    for i in range(count):
        img = cv2.GaussianBlur(rng.randint(0, 256, (96, 128, 3)).astype(np.uint8), (15, 15), 5)
        cv2.imwrite(os.path.join(folder, "p%d.png" % i), img)


def photo_folder(parent):
    """parent/photos with two photos in it."""
    photos = os.path.join(parent, "photos")
    os.makedirs(photos)
    make_photos(photos)
    return photos


def run_train(photos, out, *extra):
    return subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--scene", "day", "--photos", photos,
                           "--out", out, "--steps", "2", "--log-every", "1", "--threads", "1", *extra],
                          capture_output=True, text=True)


class BadInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.photos = os.path.join(self.dir, "photos")
        os.makedirs(self.photos)
        make_photos(self.photos)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_unreadable_photo_is_named_and_skipped(self):
        with open(os.path.join(self.photos, "broken.png"), "wb") as f:
            f.write(b"not a png at all")
        out = os.path.join(self.dir, "bundle")
        r = run_train(self.photos, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("cannot read photo %s" % os.path.join(self.photos, "broken.png"), r.stderr)
        self.assertIn("2 photos", r.stdout)
        for name in ("Vimora.bin", "lutf.raw", "lutb.raw"):
            self.assertTrue(os.path.exists(os.path.join(out, name)), name)
        self.assertEqual(os.path.getsize(os.path.join(out, "lutf.raw")), 2156220)

    def test_diverging_run_stops_and_writes_no_bundle(self):
        out = os.path.join(self.dir, "bundle")
        r = subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--scene", "day", "--photos",
                            self.photos, "--out", out, "--steps", "40", "--log-every", "1", "--threads", "1",
                            "--lr", "1e4"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertIn("diverged", r.stderr)
        self.assertIn("no bundle written", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_bundle_written_again_from_itself_keeps_network_and_tables(self):
        # how a bundle is shipped at new tuning strengths: --init-from, no steps
        first, again = os.path.join(self.dir, "first"), os.path.join(self.dir, "again")
        self.assertEqual(run_train(self.photos, first).returncode, 0)
        r = run_train(self.photos, again, "--steps", "0", "--init-from", first, "--strengths", "1,1,1,1,1,1")
        self.assertEqual(r.returncode, 0, r.stderr)
        a, b = torch.load(os.path.join(first, "net.pt")), torch.load(os.path.join(again, "net.pt"))
        self.assertEqual(sorted(a), sorted(b))
        for key in a:
            self.assertTrue(torch.equal(a[key], b[key]), key)
        for name in ("lutf.raw", "lutb.raw"):
            x = np.fromfile(os.path.join(first, name), "<f4")
            y = np.fromfile(os.path.join(again, name), "<f4")
            self.assertLess(float(np.abs(x - y).max()), 1e-6, name)
        with open(os.path.join(again, "report.json")) as f:
            self.assertEqual(json.load(f)["train_strengths"], [1.0] * 6)

    def test_no_readable_photo_is_refused(self):
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        r = run_train(empty, os.path.join(self.dir, "bundle"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no readable photo", r.stderr)


class Steps(unittest.TestCase):
    def test_equal_logits_give_uniform_positions(self):
        pos = ops.intervals(torch.zeros(1, 96))
        self.assertTrue(torch.allclose(pos[0], torch.arange(33.0).repeat(3, 1) / 32, atol=1e-6))

    def test_identity_table_reproduces_colours_on_any_lattice(self):
        rng = torch.Generator().manual_seed(2)
        coords = ops.intervals(torch.randn(1, 96, generator=rng))
        rgb = torch.rand(1, 500, 3, generator=rng)
        # a table whose vertex holds its own position is the identity
        grid = torch.stack(torch.meshgrid(coords[0, 2], coords[0, 1], coords[0, 0], indexing="ij"), -1)
        lut = grid.flip(-1).reshape(1, -1, 3)
        out = ops.apply_lut(rgb, lut, coords)
        self.assertLess(float((out - rgb).abs().max()), 1e-5)

    def test_red_is_the_fastest_table_axis(self):
        lut = ops.identity_lut().clone()
        lut[1, 0] = 0.5   # vertex 1 is (r, g, b) = (1/32, 0, 0)
        out = ops.apply_lut(torch.tensor([[[1 / 32, 0.0, 0.0], [0.0, 1 / 32, 0.0]]]), lut[None],
                            ops.intervals(torch.zeros(1, 96)))
        self.assertAlmostEqual(float(out[0, 0, 0]), 0.5, places=5)
        self.assertAlmostEqual(float(out[0, 1, 0]), 0.0, places=5)

    def test_blend_with_zero_strengths_keeps_the_photo(self):
        rgb = torch.rand(1, 200, 3)
        other = torch.rand(1, 200, 3)
        m = torch.rand(1, 200)
        out = ops.blend_output(rgb, other, m, m * 0.5, (0.0,) * 6, ops.blending_table(70))
        same = ops.yuv_to_rgb(*ops.rgb_to_yuv(rgb * 255)) / 255
        self.assertLess(float((out - same).abs().max()) * 255, 1e-3)
        full = ops.blend_output(rgb, other, torch.ones(1, 200), torch.zeros(1, 200), (1.0,) * 6,
                                torch.ones(256))
        self.assertLess(float((full - ops.yuv_to_rgb(*ops.rgb_to_yuv(other * 255)) / 255).abs().max()) * 255, 1e-3)

    def test_monotonicity_penalty_sees_a_falling_channel(self):
        lut = ops.identity_lut().clone().reshape(33, 33, 33, 3)
        self.assertEqual(float(ops.monotonicity(lut.reshape(1, -1, 3))), 0.0)
        lut[:, :, 20, 0] = 0.1   # red output drops at red index 20
        self.assertGreater(float(ops.monotonicity(lut.reshape(1, -1, 3))), 0.0)


class Harm(unittest.TestCase):
    def test_only_a_sample_made_worse_than_its_input_costs(self):
        import train as trainer
        target = torch.full((1, 100, 3), 0.5)
        off = lambda d: target + d   # noqa: E731
        eps = 5e-5
        # (photo, output, cost expected): a fault corrected or left alone is
        # free; a fault made worse and a clean photo changed both cost
        cases = [("fault corrected", off(0.1), off(0.01), False),
                 ("fault left alone", off(0.1), off(0.1), False),
                 ("fault made worse", off(0.1), off(0.2), True),
                 ("clean photo kept", target, target, False),
                 ("clean photo changed by 2 levels", target, off(2 / 255), True)]
        for name, photo, out, costs in cases:
            with self.subTest(name):
                pen = float(trainer.harm_penalty(out, photo, target, eps, 0.0))
                if costs:
                    self.assertGreater(pen, 1.0)
                else:
                    self.assertEqual(pen, 0.0)
        # the margin lets a loss of less than itself pass: 0.2 vs 0.1 is 6 dB worse
        self.assertEqual(float(trainer.harm_penalty(off(0.2), off(0.1), target, eps, 6.1)), 0.0)
        self.assertGreater(float(trainer.harm_penalty(off(0.2), off(0.1), target, eps, 5.9)), 0.0)
        # a clean margin lets a clean photo changed by a level pass (1.2 dB
        # against the floor), not one changed by two (3.5 dB), and leaves the
        # margin of a degraded sample as it was
        one, two = off(1 / 255), off(2 / 255)
        self.assertGreater(float(trainer.harm_penalty(one, target, target, eps, 0.0)), 0.0)
        self.assertEqual(float(trainer.harm_penalty(one, target, target, eps, 0.0, 3.0)), 0.0)
        self.assertGreater(float(trainer.harm_penalty(two, target, target, eps, 0.0, 3.0)), 0.0)
        self.assertGreater(float(trainer.harm_penalty(off(0.11), off(0.1), target, eps, 0.0, 3.0)), 0.0)


class FaultTables(unittest.TestCase):
    def test_a_weight_on_a_fault_table_moves_colours_by_that_fault_either_way(self):
        import degrade
        import train as trainer
        basis = trainer.fault_looks()
        ident = ops.identity_lut()
        self.assertTrue(torch.equal(basis[0], ident))
        grey = 16 + 33 * 16 + 33 * 33 * 16   # vertex (0.5, 0.5, 0.5)

        def merged(k, w):
            return (ident + w * (basis[k] - ident))[grey]

        def faulted(look):
            return degrade.apply(torch.full((1, 3, 1, 1), 0.5), degrade.batch_params([look])).reshape(3)

        # weight 1 is the fault itself, weight 0 nothing
        for k, look in enumerate(trainer.FAULT_LOOKS, start=1):
            with self.subTest(look=look):
                torch.testing.assert_close(merged(k, 1.0), faulted(look))
                torch.testing.assert_close(merged(k, 0.0), ident[grey])
        # the exposure table: a positive weight brightens, a negative one darkens
        self.assertGreater(float(merged(1, 0.5).mean()), 0.55)
        self.assertLess(float(merged(1, -0.5).mean()), 0.45)
        # the white-balance table: a positive weight warms, a negative one cools
        warm, cool = merged(2, 0.5), merged(2, -0.5)
        self.assertGreater(float(warm[0] - warm[2]), 0.02)
        self.assertLess(float(cool[0] - cool[2]), -0.02)
        # every region starts from the same fault tables
        a, b = trainer.BasisTables("day", "f", "faults")(), trainer.BasisTables("day", "b", "faults")()
        self.assertTrue(torch.equal(a, b))
        torch.testing.assert_close(a, basis)


class PeopleOnly(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.photos = os.path.join(self.dir, "train")
        os.makedirs(self.photos)
        make_photos(self.photos, 3)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_only_the_photos_with_a_person_train(self):
        rows = ["role\tname\tkind\tmasks", "train\tp0\tdeb\tautomask", "train\tp1\tdeb\tstand-in",
                "heldout\tp1\tdeb\tautomask", "train\tp2\tdeb\tautomask"]
        with open(os.path.join(self.dir, "manifest.tsv"), "w") as f:
            f.write("\n".join(rows) + "\n")
        r = run_train(self.photos, os.path.join(self.dir, "bundle"), "--people-only")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 photos", r.stdout)
        with open(os.path.join(self.dir, "bundle", "report.json")) as f:
            self.assertEqual(json.load(f)["photos"], ["p0.png", "p2.png"])

    def test_without_the_manifest_it_is_refused(self):
        r = run_train(self.photos, os.path.join(self.dir, "bundle"), "--people-only")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("--people-only needs the photos' manifest", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bundle")))


class Degrade(unittest.TestCase):
    def test_levels_path_gives_the_colours_of_the_whole_photo_path(self):
        # training degrades 8-bit levels by looking up the per-channel steps;
        # the evaluation degrades whole photos: both must give the same
        # colours for every step, including the ones on some samples only
        import degrade
        gen = torch.Generator().manual_seed(5)
        levels = torch.randint(0, 256, (6, 3, 24, 24), generator=gen, dtype=torch.uint8)
        p = degrade.random_params(gen, "day", 6, p_op=0.5)
        p["gamma"][0] = 1.3
        p["gamma"][1] = 1.0
        whole = degrade.apply(levels.float() / 255, p)
        looked_up = degrade.apply_levels(levels, p)
        self.assertGreater(float((whole - levels.float() / 255).abs().max()), 0.05)
        torch.testing.assert_close(looked_up, whole, rtol=0, atol=1e-6)


class CorrectionTargets(unittest.TestCase):
    def test_target_weights_undo_each_fault_on_mid_colours(self):
        import degrade
        import train as trainer
        basis = trainer.fault_looks()
        ident = ops.identity_lut()
        # mid colours, clear of the clipping an exposure fault brings
        colours = torch.rand(1, 3, 1, 200, generator=torch.Generator().manual_seed(3)) * 0.5 + 0.25
        faults = [dict(ev=-1.0), dict(ev=0.7), dict(wr=1.2, wb=0.8), dict(wr=0.85, wb=1.15),
                  dict(contrast=0.75), dict(contrast=1.25), dict(sat=0.6), dict(sat=1.3)]
        for look in faults:
            with self.subTest(look=look):
                p = degrade.batch_params([look])
                photo = degrade.apply(colours, p)
                aux = torch.cat([trainer.param_vector(p)] * 2, dim=1)
                corr_f, corr_b = trainer.correction_weights(aux)
                torch.testing.assert_close(corr_f, corr_b)
                # the merged table, as the library merges it (identity weight 1 - the rest)
                w = torch.cat([1 - corr_f.sum(dim=1, keepdim=True), corr_f], dim=1)
                lut = ops.merge_luts(basis, w)
                rgb = photo.reshape(3, -1).t().unsqueeze(0)
                out = ops.apply_lut(rgb, lut, ops.intervals(torch.zeros(1, 96)))
                before = (photo.reshape(3, -1).t() - colours.reshape(3, -1).t()).abs().mean()
                after = (out[0] - colours.reshape(3, -1).t()).abs().mean()
                # first order: most of the fault is undone
                self.assertLess(float(after), 0.35 * float(before), (float(before), float(after)))
        # an undegraded sample's target is to leave it as it is
        zero = trainer.correction_weights(torch.zeros(2, 18))
        self.assertEqual(float(torch.cat(zero).abs().max()), 0.0)

    def test_frozen_tables_are_written_as_they_started(self):
        import train as trainer
        with tempfile.TemporaryDirectory() as tmp:
            photos = photo_folder(tmp)
            out = os.path.join(tmp, "bundle")
            moved = os.path.join(tmp, "moved")
            r = run_train(photos, out, "--basis", "faults", "--w-corr", "0.1", "--table-lr", "0")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = run_train(photos, moved, "--basis", "faults", "--w-corr", "0.1")
            self.assertEqual(r.returncode, 0, r.stderr)
            for region in "fb":
                start = trainer.BasisTables("day", region, "faults")().detach().numpy()
                data = np.fromfile(os.path.join(out, "lut%s.raw" % region), "<f4").reshape(5, -1, 3)
                # as they started, to the rounding of the sum that makes them
                self.assertLess(float(np.abs(data - start).max()), 1e-6)
                # where they train, two steps move them by far more
                data = np.fromfile(os.path.join(moved, "lut%s.raw" % region), "<f4").reshape(5, -1, 3)
                self.assertGreater(float(np.abs(data - start).max()), 1e-4)
            with open(os.path.join(out, "report.json")) as f:
                report = json.load(f)
            self.assertEqual((report["w_corr"], report["table_lr"]), (0.1, 0.0))
            # the targets are weights on the fault tables: other tables are refused
            r = run_train(photos, os.path.join(tmp, "looks"), "--w-corr", "0.1")
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("--w-corr needs --basis faults", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "looks", "Vimora.bin")))


class AuxiliaryHead(unittest.TestCase):
    def test_targets_are_the_degradations_and_zero_when_undegraded(self):
        import degrade
        import train
        gen = torch.Generator().manual_seed(7)
        levels = torch.randint(0, 256, (16, 3, 20, 20), generator=gen, dtype=torch.uint8)
        portrait = torch.zeros(16, 20, 20)
        _, aux = train.degrade_batch(gen, "day", levels, portrait, keep_share=1.0)
        self.assertEqual(float(aux.abs().max()), 0.0)
        photo, aux = train.degrade_batch(gen, "day", levels, portrait, keep_share=0.0)
        self.assertEqual(tuple(aux.shape), (16, 18))
        self.assertEqual(float(train.param_vector(degrade.batch_params([{}])).abs().max()), 0.0)
        # with the portrait mask 0 the photo is the background's degradation
        # (its own, or the portrait's where the sample has none): the
        # background's targets must make it again
        for i in range(16):
            v = aux[i, 9:]
            p = {"ev": v[0:1] * 1.5, "wr": torch.pow(2.0, v[1:2] * 0.35), "wb": torch.pow(2.0, v[2:3] * 0.35),
                 "contrast": 1 + v[3:4] * 0.3, "sat": 1 + v[4:5] * 0.45, "gamma": torch.exp(v[5:6] * 0.3),
                 "cast": (v[6:9] * 0.04).reshape(1, 3)}
            again = (degrade.apply_levels(levels[i:i + 1], p) * 255).round()
            self.assertLessEqual(float((again - photo[i:i + 1]).abs().max()), 1.0, i)

    def test_head_is_left_out_of_the_bundle(self):
        import net as netmod
        with tempfile.TemporaryDirectory() as tmp:
            photos = photo_folder(tmp)
            out = os.path.join(tmp, "bundle")
            r = run_train(photos, out, "--w-aux", "0.5")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "report.json")) as f:
                self.assertEqual(json.load(f)["w_aux"], 0.5)
            # the evaluation loads net.pt strictly into the exported network
            net = netmod.VimoraNet(netmod.LEAK["day"])
            net.load_state_dict(torch.load(os.path.join(out, "net.pt")))


class Tuning(unittest.TestCase):
    def test_strengths_are_read_per_scene_from_the_tuning_file(self):
        import pipeline
        text = "<c><day>%s</day><night>%s</night></c>" % (
            "".join("<%s>0.%d</%s>" % (k, i + 1, k) for i, k in enumerate(pipeline.STRENGTH_KEYS)),
            "".join("<%sNight>0.0%d</%sNight>" % (k, i + 1, k) for i, k in enumerate(pipeline.STRENGTH_KEYS)))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "VimoraCfg.xml")
            with open(path, "w") as f:
                f.write(text)
            self.assertEqual(pipeline.tuning_strengths("day", path), (0.1, 0.2, 0.3, 0.4, 0.5, 0.6))
            self.assertEqual(pipeline.tuning_strengths("night", path), (0.01, 0.02, 0.03, 0.04, 0.05, 0.06))
            with open(path, "w") as f:
                f.write(text.replace("weightCB", "weightXX"))
            with self.assertRaisesRegex(ValueError, "weightCB"):
                pipeline.tuning_strengths("day", path)


class Export(unittest.TestCase):
    def test_exported_weights_sum_to_one_as_in_training(self):
        # the identity table's weight is folded into the exported layer as
        # 1 minus the other four: OpenCV's run of the graph, with the day
        # scene's leaky rectifiers, must agree with PyTorch and keep the sum
        # at 1 for any head weights
        import net as netmod
        torch.manual_seed(3)
        net = netmod.VimoraNet(netmod.LEAK["day"])
        with torch.no_grad():
            for name, _ in netmod.OUTPUTS:
                net.heads[name].weight.normal_(std=0.3)
                net.heads[name].bias.normal_(std=0.3)
        image = torch.rand(1, 5, netmod.NET, netmod.NET)
        face = torch.rand(1, 1, 1, netmod.HIST) / 256
        back = torch.rand(1, 1, 1, netmod.HIST) / 256
        with torch.no_grad():
            ref = net(image, face, back)
        dnn = cv2.dnn.readNetFromONNX(netmod.to_onnx(net, "day").SerializeToString())
        dnn.setInput(image.numpy(), "image")
        dnn.setInput(face.numpy(), "face_hist")
        dnn.setInput(back.numpy(), "back_hist")
        names = [n for n, _ in netmod.OUTPUTS]
        outs = dict(zip(names, dnn.forward(names)))
        for name in ("TF", "TB", "TSkin"):
            self.assertAlmostEqual(float(ref[name].sum()), 1.0, places=5)
            self.assertGreater(float(ref[name][0, 1:].abs().sum()), 0.05)
            np.testing.assert_allclose(outs[name].reshape(-1), ref[name].numpy().reshape(-1), atol=1e-4)


# --- Learning a look from pairs -------------------------------------------------

BUILD = os.environ.get("VIMORA_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
ENHANCER = os.path.join(BUILD, "tools", "enhance", "vimora-enhance")
BASE_DATA = os.path.join(BUILD, "data")
BUILT = os.access(ENHANCER, os.X_OK) and os.path.exists(os.path.join(BASE_DATA, "VimoraBundle.manifest"))


def make_pairs(folder, count=6, look=None):
    """count portrait-like pairs of 256 x 240 with masks and a faces file
    (a face large enough for the library); the after photo by look(rgb,
    portrait, skin, faces) -> rgb, by default a warmer skin and a darker
    background."""
    import pairs
    rng = np.random.RandomState(3)
    os.makedirs(folder, exist_ok=True)
    h, w = 240, 256
    portrait = np.zeros((h, w), np.uint8)
    cv2.ellipse(portrait, (128, 130), (90, 105), 0, 0, 360, 255, -1)
    skin = np.zeros((h, w), np.uint8)
    cv2.ellipse(skin, (128, 110), (45, 60), 0, 0, 360, 255, -1)
    faces = {"faces": [{"box": [38, 30, 218, 210],
                        "landmarks": [[98, 95], [158, 95], [128, 125], [103, 155], [153, 155], [128, 190]]}]}
    for i in range(count):
        img = cv2.GaussianBlur(rng.randint(0, 256, (h, w, 3)).astype(np.uint8), (31, 31), 9)
        img = cv2.normalize(img, None, 20, 235, cv2.NORM_MINMAX)
        rgb = img[..., ::-1]
        if look is None:
            after = rgb.astype(np.float32)
            after[skin > 0] *= [1.15, 1.0, 0.9]
            after[portrait == 0] *= 0.8
            after = np.clip(after, 0, 255).astype(np.uint8)
        else:
            after = look(rgb, portrait, skin, faces)
        stem = os.path.join(folder, "p%02d" % i)
        cv2.imwrite(stem + ".png", img)
        cv2.imwrite(stem + ".after.png", np.ascontiguousarray(after[..., ::-1]))
        cv2.imwrite(stem + ".mask.png", portrait)
        cv2.imwrite(stem + ".skin.png", skin)
        with open(stem + ".faces.json", "w") as f:
            json.dump(faces, f)
    return pairs


def pairs_arguments(folder, out, *extra, steps=3):
    tools = os.path.join(BUILD, "tools")
    return ["--pairs", folder, "--scene", "day", "--out", out, "--steps", str(steps), "--log-every", "1",
            "--threads", "1", "--base-data", BASE_DATA,
            "--manifest-tool", os.path.join(tools, "bundle_manifest", "vimora_bundle_manifest"),
            "--sealer", os.path.join(tools, "vaultra_seal", "vaultra_seal"),
            "--key", os.path.join(BUILD, "device", "vaultra.key"),
            "--automask", os.path.join(tools, "enhance", "vimora-automask"), *extra]


def run_pairs(folder, out, *extra, steps=3):
    return subprocess.run([sys.executable, os.path.join(HERE, "train.py")] + pairs_arguments(folder, out, *extra,
                                                                                            steps=steps),
                          capture_output=True, text=True)


def refused_in_process(folder, out, *extra):
    """The message train.py stops with, run in this process (a refusal
    comes before any training); None when it did not stop."""
    import train as trainer
    argv = sys.argv
    sys.argv = ["train.py"] + pairs_arguments(folder, out, *extra)
    try:
        trainer.main()
    except SystemExit as e:
        return str(e.code)
    finally:
        sys.argv = argv
    return None


def bundle_files(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


@unittest.skipUnless(BUILT, "the build's vimora-enhance and data folder are needed")
class LookFromPairs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.pairs = os.path.join(self.dir, "pairs")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_bundle_is_a_whole_data_folder_the_enhancer_runs_and_is_made_again_byte_for_byte(self):
        make_pairs(self.pairs)
        out, again = os.path.join(self.dir, "look"), os.path.join(self.dir, "again")
        r = run_pairs(self.pairs, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("step     3/3", r.stdout)
        self.assertIn("held out", r.stdout)
        # every file of the default folder, and the training's own
        self.assertEqual(sorted(set(bundle_files(out)) - {"net.pt", "train_report.json"}), bundle_files(BASE_DATA))
        with open(os.path.join(out, "VimoraCfg.xml")) as f:
            tuning = f.read()
        for key in ("weightL", "weightCB", "weightCSkin"):
            self.assertIn("<%s>1</%s>" % (key, key), tuning)
        self.assertIn("<isOpenDR>0</isOpenDR>", tuning)
        photo = os.path.join(self.pairs, "p01.png")
        result = os.path.join(self.dir, "out.png")
        e = subprocess.run([ENHANCER, photo, "-o", result, "--data", out, "--dr", "0"], capture_output=True,
                           text=True)
        self.assertEqual(e.returncode, 0, e.stderr)
        self.assertIn("enhanced", e.stdout + e.stderr)
        self.assertFalse(np.array_equal(cv2.imread(result), cv2.imread(photo)))
        # another run at the same thread count writes the same bytes (the
        # sealed tuning copy has a random nonce of its own)
        self.assertEqual(run_pairs(self.pairs, again).returncode, 0)
        for name in bundle_files(out):
            if name != "VimoraCfg.xml.enc":
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(again, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), name)

    def test_one_region_ties_the_three_regions(self):
        import net as netmod
        make_pairs(self.pairs)
        out = os.path.join(self.dir, "one")
        r = run_pairs(self.pairs, out, "--regions", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "lutf.raw"), "rb") as f, open(os.path.join(out, "lutb.raw"), "rb") as b:
            self.assertEqual(f.read(), b.read())
        # the exported network gives the background and the skin the
        # portrait's weights and logits, on any input
        net = netmod.VimoraNet(netmod.LEAK["day"])
        net.load_state_dict(torch.load(os.path.join(out, "net.pt")))
        torch.manual_seed(0)
        outs = net(torch.rand(2, 5, 448, 448), torch.rand(2, 1, 1, 768) / 256, torch.rand(2, 1, 1, 768) / 256)
        for name, source in (("TB", "TF"), ("TSkin", "TF"), ("VB", "VF"), ("VSkin", "VF")):
            self.assertTrue(torch.equal(outs[name], outs[source]), name)
        self.assertGreater(float((outs["TF"][:, 1:]).abs().max()), 0.0)
        # three regions: the tables part after a few steps
        three = os.path.join(self.dir, "three")
        self.assertEqual(run_pairs(self.pairs, three).returncode, 0)
        with open(os.path.join(three, "lutf.raw"), "rb") as f, open(os.path.join(three, "lutb.raw"), "rb") as b:
            self.assertNotEqual(f.read(), b.read())

    def test_a_look_the_library_can_represent_is_learnt_on_held_out_pairs(self):
        # the after photos are made by the library's own formulas with one
        # known table per region (weights on the fault tables the training
        # starts from), mixed and blended as the library does
        import pairs
        import pipeline
        import train as trainer
        basis = trainer.fault_looks()
        ident = ops.identity_lut()
        known = {"f": (2, 0.6), "s": (1, 0.5), "b": (4, -0.6)}   # warmer, brighter skin, muted background
        tables = {k: (ident + w * (basis[i] - ident))[None] for k, (i, w) in known.items()}
        chain = pipeline.Chain("day")
        coords = ops.intervals(torch.zeros(1, 96))

        def look(rgb, portrait, skin, faces):
            m, s = pairs.library_blur(portrait, skin, faces)
            x = torch.from_numpy(rgb.reshape(1, -1, 3).astype(np.float32) / 255)
            mixed = ops.mix_regions(ops.apply_lut(x, tables["f"], coords), ops.apply_lut(x, tables["b"], coords),
                                    ops.apply_lut(x, tables["s"], coords),
                                    torch.from_numpy(m.reshape(1, -1) / 255.0).float(),
                                    torch.from_numpy(s.reshape(1, -1) / 255.0).float())
            out = ops.blend_output(x, mixed, torch.from_numpy(m.reshape(1, -1) / 255.0).float(),
                                   torch.from_numpy(s.reshape(1, -1) / 255.0).float(), (1.0,) * 6, chain.table)
            return (out.reshape(rgb.shape).numpy() * 255).round().astype(np.uint8)

        make_pairs(self.pairs, 10, look)
        out = os.path.join(self.dir, "learnt")
        r = run_pairs(self.pairs, out, "--batch", "4", "--lr", "0.01", "--table-lr", "0", steps=LEARN_STEPS)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "train_report.json")) as f:
            held = json.load(f)["heldout_chain"]
        self.assertTrue(held)
        for h in held:
            self.assertLess(h["before"], 30.0, h)
            self.assertGreater(h["trained"], LEARNT_DB, h)


# steps of the look test, and the held-out PSNR (the chain's PyTorch form)
# it must reach
LEARN_STEPS = 60
LEARNT_DB = 40.0


@unittest.skipUnless(BUILT, "the build's data folder and tools are needed")
class PairsRefused(unittest.TestCase):
    def test_bad_pairs_folders_are_refused_by_name_and_write_no_bundle(self):
        def missing_after(d):
            os.remove(os.path.join(d, "p02.after.png"))

        def sizes_differ(d):
            p = os.path.join(d, "p02.after.png")
            cv2.imwrite(p, cv2.resize(cv2.imread(p), (200, 240)))

        def unreadable(d):
            with open(os.path.join(d, "p02.after.png"), "wb") as f:
                f.write(b"\x89PNG but not an image")

        def mask_size(d):
            p = os.path.join(d, "p02.mask.png")
            cv2.imwrite(p, cv2.resize(cv2.imread(p, cv2.IMREAD_GRAYSCALE), (128, 120)))

        def duplicate(d):
            shutil.copy(os.path.join(d, "p02.png"), os.path.join(d, "p02.jpg"))

        def identical(d):
            shutil.copy(os.path.join(d, "p02.png"), os.path.join(d, "p02.after.png"))

        def orphan_after(d):
            shutil.copy(os.path.join(d, "p02.after.png"), os.path.join(d, "q.after.png"))

        # (case, change to a good folder, extra arguments, words of the message)
        cases = [("missing after photo", missing_after, [], ["p02.png", "no after photo"]),
                 ("sizes differ", sizes_differ, [], ["p02.after.png", "one size"]),
                 ("unreadable after photo", unreadable, [], ["p02.after.png", "cannot read"]),
                 ("mask of another size", mask_size, [], ["p02.mask.png", "photo's size"]),
                 ("duplicate names", duplicate, [], ["p02.jpg", "p02.png", "same name twice"]),
                 ("after identical to before", identical, [], ["p02.after.png", "identical"]),
                 ("after photo without its before photo", orphan_after, [], ["q.after.png", "without its before"]),
                 ("fewer pairs than the minimum", None, ["--min-pairs", "7"], ["6 pairs", "fewer than the 7"])]
        for name, change, extra, words in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                folder = os.path.join(tmp, "pairs")
                make_pairs(folder)
                if change:
                    change(folder)
                out = os.path.join(tmp, "bundle")
                message = refused_in_process(folder, out, *extra)
                self.assertIsNotNone(message)
                for w in words:
                    self.assertIn(w, message)
                self.assertIn("no bundle written", message)
                self.assertEqual(sorted(os.listdir(tmp)), ["pairs"])   # no bundle, no partial folder
        # an existing folder is kept without --force and replaced with it
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "pairs")
            make_pairs(folder)
            out = os.path.join(tmp, "bundle")
            os.makedirs(out)
            with open(os.path.join(out, "mine.txt"), "w") as f:
                f.write("kept")
            self.assertIn("exists (give --force", refused_in_process(folder, out))
            self.assertEqual(os.listdir(out), ["mine.txt"])
            r = run_pairs(folder, out, "--force")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Vimora.bin", os.listdir(out))
            self.assertNotIn("mine.txt", os.listdir(out))
            self.assertEqual(sorted(os.listdir(tmp)), ["bundle", "pairs"])

    def test_held_out_split_is_stable_by_name(self):
        import pairs
        names = ["photo%03d" % i for i in range(200)]
        train, test = pairs.split(names, 0.2)
        self.assertTrue(25 <= len(test) <= 55, len(test))
        # the same names are held out whatever else the folder holds
        train2, test2 = pairs.split(names[::-1][:120], 0.2)
        self.assertEqual(sorted(test2), sorted(set(test) & set(names[::-1][:120])))
        self.assertEqual(pairs.split(names[:3], 0.2)[1] != [], True)   # never none held out


if __name__ == "__main__":
    unittest.main()
