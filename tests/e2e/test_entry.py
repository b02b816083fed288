"""The process entry at the process level: exit statuses and start-up lines."""

import os
import unittest

from shell import Shell


class EntryTest(unittest.TestCase):
    def test_without_a_display_the_shell_cannot_be_built(self):
        with Shell(env={"DISPLAY": None, "WAYLAND_DISPLAY": None}) as shell:
            self.assertEqual(shell.wait_exit(), 101)
            shell.wait_line(r"^error while running varlo desktop shell: ")
            self.assertFalse(any("splash:" in l for l in shell.lines))

    def test_the_real_edition_starts_on_its_own_panel(self):
        with Shell(binary=os.environ["VARLO_REAL_BINARY"]) as shell:
            shell.wait_line(r"^\[varlo-signin\] start: ")
            main = shell.window("main")
            self.assertFalse(main.viewable())
            self.assertTrue(shell.window("splash").viewable())


if __name__ == "__main__":
    unittest.main()
