"""Where the package looks for the library, on Linux and on Windows. A
Windows Python cannot run here (no Debian package has one), so the order
is checked as a function of the system's name; the Windows zip's checks
see that packtools.dll lies beside the package there."""
import os
import unittest

from support import packtools  # noqa: F401  (the package, from the source tree)
from packtools import _library


class SearchOrderTest(unittest.TestCase):
    def test_each_system_looks_beside_the_package_first_then_as_told(self):
        package = os.path.join("/", "opt", "zip", "lib", "python3", "dist-packages", "packtools")
        rows = [
            # system, environment, folder in _installed.py, the places in order
            ("posix", {}, None,
             (os.path.join(package, "libpacktools.so.1"), None, None, "libpacktools.so.1")),
            ("posix", {"PACKTOOLS_LIBRARY": "/x/libpacktools.so.1"}, "../../..",
             (os.path.join(package, "libpacktools.so.1"), "/x/libpacktools.so.1",
              os.path.join("/", "opt", "zip", "lib", "libpacktools.so.1"), "libpacktools.so.1")),
            ("nt", {}, "../../../../bin",
             (os.path.join(package, "packtools.dll"), None, os.path.join("/", "opt", "zip", "bin", "packtools.dll"),
              "packtools.dll")),
            ("nt", {"PACKTOOLS_LIBRARY": ""}, None,
             (os.path.join(package, "packtools.dll"), None, None, "packtools.dll")),
        ]
        for system, environment, installed, expected in rows:
            with self.subTest(system=system, environment=environment, installed=installed):
                self.assertEqual(tuple(_library.search_order(system, package, environment, installed)), expected)

    def test_the_package_loaded_the_library_this_order_names(self):
        places = _library.search_order(os.name, os.path.dirname(os.path.abspath(_library.__file__)), os.environ,
                                       _library._installed_folder())  # noqa: SLF001
        self.assertEqual(os.path.basename(places.bundled), "libpacktools.so.1")
        if not os.path.exists(places.bundled) and places.override:
            self.assertEqual(os.path.realpath(_library.lib._name), os.path.realpath(places.override))


if __name__ == "__main__":
    unittest.main()
