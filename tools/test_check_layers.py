#!/usr/bin/env python3
"""Checks of the include-layer check (check_layers.py) on copies of src/ with
includes planted in them.

Run: /usr/bin/python3 tools/test_check_layers.py SRC_DIR (CTest runs it as
IncludeLayersCheckSeesPlanted).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
SRC = None  # set from the command line


def run_check(src):
    proc = subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True)
    return proc.returncode, proc.stdout


class PlantedIncludes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="layers_")
        self.src = os.path.join(self.tmp, "src")
        shutil.copytree(SRC, self.src)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def plant(self, rel_file, target):
        path = os.path.join(self.src, rel_file)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as fh:
            fh.write(f'\n#include "{target}"\n')

    def test_the_copy_passes_unchanged(self):
        code, out = run_check(self.src)
        self.assertEqual(code, 0, out)

    def test_every_stages_folder_is_checked(self):
        # Each folder of stages/ (and stages/ itself) must be held to the
        # stages layer: an include of the core from any of them fails.
        folders = sorted({os.path.relpath(root, self.src).replace(os.sep, "/")
                          for root, _d, files in os.walk(os.path.join(self.src, "stages"))
                          if any(f.endswith((".h", ".cpp")) for f in files)})
        self.assertIn("stages/masks", folders)
        for folder in folders:
            with self.subTest(folder=folder):
                victim = sorted(f for f in os.listdir(os.path.join(self.src, folder))
                                if f.endswith(".cpp") or f.endswith(".h"))[0]
                rel = f"{folder}/{victim}"
                path = os.path.join(self.src, rel)
                with open(path, encoding="utf-8") as fh:
                    original = fh.read()
                self.plant(rel, "core/vimora_core.h")
                code, out = run_check(self.src)
                with open(path, "w", encoding="utf-8") as fh:
                    fh.write(original)
                self.assertEqual(code, 1, out)
                self.assertIn(f"{rel}:", out)
                self.assertIn("from the higher layer 'core'", out)

    def test_includes_by_direction(self):
        # (file the include is planted in, header it includes, passes?)
        cases = [
            ("stages/tables/preprocess_gpu.cpp", "core/mask_crop.h", False),    # up to the core
            ("stages/bilinear/bilinear_cpu.cpp", "core/vimora_core.h", False),  # up to the core
            ("gpu/dispatch.cpp", "stages/masks/fusion_mask.h", True),     # sideways, same layer
            ("stages/masks/fusion_mask.cpp", "stages/colour/rotate_cpu.h", True),  # between sub-folders
            ("diag/dump.cpp", "stages/stage_math.h", False),                   # up from below
            ("core/core_init.cpp", "stages/tables/preprocess_gpu.h", True),    # down
        ]
        for rel, target, passes in cases:
            with self.subTest(file=rel, target=target):
                self.assertTrue(os.path.isfile(os.path.join(self.src, target)), target)
                self.assertTrue(os.path.isfile(os.path.join(self.src, rel)), rel)
                path = os.path.join(self.src, rel)
                with open(path, encoding="utf-8") as fh:
                    original = fh.read()
                self.plant(rel, target)
                code, out = run_check(self.src)
                with open(path, "w", encoding="utf-8") as fh:
                    fh.write(original)
                self.assertEqual(code, 0 if passes else 1, out)

    def test_a_folder_without_a_layer_fails(self):
        self.plant("stagez/new_stage.cpp", "base/unique_file.h")
        code, out = run_check(self.src)
        self.assertEqual(code, 1, out)
        self.assertIn("folder 'stagez' has no layer", out)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        sys.exit(2)
    SRC = os.path.abspath(sys.argv.pop(1))
    unittest.main()
