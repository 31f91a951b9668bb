#!/usr/bin/env python3
"""The package's version is CMake's project version. The manual page and
the README name it where a reader needs it written out (the page's title,
what --version prints, the package files to copy to the board): each of
those must be the version being built, so that a new version that leaves
one behind fails here.

Run: check_version_copies.py VERSION [ROOT]   (default: the project's root)
Exit status 0 when every copy is VERSION; 1 with each that is not, or when
a document names no version at all (the search would then prove nothing).
"""

import os
import re
import sys

# serial-web 1.0.0, serial_web 1.0.0, serial-web-gnss_1.0.0_armhf-static.deb,
# with roff's \- for a dash.
VERSIONED_NAME = re.compile(r"serial(?:\\-|-|_)web(?:(?:\\-|-)gnss)?[ _](\d+(?:\.\d+)+)")
DOCUMENTS = (os.path.join("dist", "serial_web.8"), "README.md")


def version_copies(path):
    """Each (line number, version) that the document names."""
    with open(path) as f:
        return [(n, m.group(1)) for n, line in enumerate(f, 1) for m in VERSIONED_NAME.finditer(line)]


def main(argv):
    if len(argv) < 2:
        print("usage: check_version_copies.py VERSION [ROOT]")
        return 2
    version = argv[1]
    root = argv[2] if len(argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bad = False
    for document in DOCUMENTS:
        copies = version_copies(os.path.join(root, document))
        if not copies:
            print("%s names no version of serial-web" % document)
            bad = True
        for line, found in copies:
            if found != version:
                print("%s:%d: version %s, but the build is %s" % (document, line, found, version))
                bad = True
    if bad:
        return 1
    print("every version the manual page and the README name is %s" % version)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
