#!/usr/bin/env python3
"""Checks of the documentation link check (check_doc_links.py) on small page
trees with links planted in them.

Run: /usr/bin/python3 tools/test_check_doc_links.py (CTest runs it as
DocLinksCheckSeesPlanted).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_doc_links.py")


class PlantedLinks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="doclinks_")
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(os.path.join(self.root, "samples"))
        open(os.path.join(self.root, "samples", "photo.jpg"), "w").close()
        self.write("docs/page.md", "# Page\n\nBack to the [README](../README.md).\n")

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, rel, text):
        with open(os.path.join(self.root, rel), "w", encoding="utf-8") as fh:
            fh.write(text)

    def check(self):
        proc = subprocess.run([sys.executable, CHECK, self.root], capture_output=True, text=True)
        return proc.returncode, proc.stdout

    def test_links_that_resolve_pass(self):
        self.write("README.md", "See [the page](docs/page.md#part), ![a photo](samples/photo.jpg),\n"
                   "[the folder](samples/), [a site](https://example.org/x.md), [here](#set-up).\n"
                   "[ref]: docs/page.md\n")
        self.assertEqual(self.check(), (0, "every relative link of 2 pages names a file\n"))

    def test_broken_links_are_named_with_page_and_line(self):
        cases = [
            ("README.md", "# T\n\n[gone](docs/gone.md)\n", "README.md:3: docs/gone.md"),
            ("README.md", "![image](samples/gone.png)\n", "README.md:1: samples/gone.png"),
            ("README.md", "[ref]: docs/gone.md\n", "README.md:1: docs/gone.md"),
            ("README.md", "[outside](/etc/passwd)\n", "README.md:1: /etc/passwd"),
            # A page under docs/ links relative to docs/, not to the root.
            ("docs/page.md", "![photo](samples/photo.jpg)\n", "docs/page.md:1: samples/photo.jpg"),
        ]
        for rel, text, want in cases:
            with self.subTest(want=want):
                self.write("README.md", "# Title\n")
                self.write("docs/page.md", "[back](../README.md)\n")
                self.write(rel, text)
                rc, out = self.check()
                self.assertEqual(rc, 1, out)
                self.assertIn(want + ": no such file", out)

    def test_code_and_comments_are_not_links(self):
        self.write("README.md", "```sh\ncat [x](gone.md)\n```\n"
                   "Inline `[x](gone.md)` and <!-- [later](docs/later.md) --> here.\n"
                   "<!--\n[later](docs/later.md)\n-->\n[after the comment](docs/gone.md)\n")
        rc, out = self.check()
        self.assertEqual(rc, 1, out)
        self.assertEqual(out.splitlines()[0], "README.md:8: docs/gone.md: no such file")
        self.assertEqual(out.splitlines()[1], "1 broken links in 2 pages")


if __name__ == "__main__":
    unittest.main()
