#!/usr/bin/env python3
"""The exit-status table of the manual page (dist/serial_web.8, section
EXIT STATUS) and the README's (section "Exit statuses") must say the same,
row for row, so that a reader of either learns the same statuses. And each
message the table gives must be one that the board tests (tests/board/*.py)
assert the program prints, so that the table cannot drift from the program.

Run: check_exit_status_tables.py [ROOT]   (default: the project's root)
Exit status 0 when they agree; 1 with the rows that differ, or when a table
cannot be found.
"""

import ast
import glob
import os
import re
import sys


def man_text(cell):
    """A cell of the manual page's table as plain text: font changes gone,
    roff's escaped characters as they print."""
    cell = re.sub(r"\\f[BIRP]|\\&|\\%", "", cell)
    return cell.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\").strip()


def man_table(path):
    """Rows of the first tbl table after .SH EXIT STATUS, header included."""
    with open(path) as f:
        lines = f.read().splitlines()
    start = lines.index(".SH EXIT STATUS")
    table_start = lines.index(".TS", start)
    table_end = lines.index(".TE", table_start)
    body = lines[table_start + 1:table_end]
    # The options line and the format line end with ';' and '.'.
    while body and not body[0].endswith("."):
        body.pop(0)
    body.pop(0)
    # A T{ ... T} block is one cell over several lines: join them.
    text = "\n".join(body)
    text = re.sub(r"T\{\n(.*?)\nT\}", lambda m: m.group(1).replace("\n", " "), text, flags=re.S)
    return [[man_text(cell) for cell in row.split("|")] for row in text.split("\n") if row.strip()]


def readme_table(path):
    """Rows of the first Markdown table under the heading "Exit statuses"."""
    with open(path) as f:
        lines = f.read().splitlines()
    start = next(n for n, line in enumerate(lines) if re.fullmatch(r"#+ Exit statuses", line))
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("|"):
            cells = [cell.strip().replace("`", "") for cell in line.strip().strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                rows.append(cells)
        elif rows or line.startswith("#"):
            break
    return rows


def table_messages(rows):
    """The messages of the table's last column, one text each: a cell lists
    them separated by ", ", each with an optional note in parentheses after it. Cells
    that name no message ("none", "the usage") hold no "name: text"."""
    messages = []
    for row in rows[1:]:
        for text in re.split(r", (?![^(]*\))", row[-1]):
            text = re.sub(r" \([^)]*\)$", "", text)
            if ": " in text:
                messages.append(text)
    return messages


def asserted_texts(root):
    """Every string constant of the board tests, as Python reads it."""
    texts = []
    for path in sorted(glob.glob(os.path.join(root, "tests", "board", "*.py"))):
        with open(path) as f:
            tree = ast.parse(f.read(), path)
        texts += [node.value for node in ast.walk(tree)
                  if isinstance(node, ast.Constant) and isinstance(node.value, str)]
    return texts


def unasserted_messages(rows, root):
    """The table's messages that no board test expects as a whole line."""
    texts = asserted_texts(root)
    return [m for m in table_messages(rows) if not any(m + "\n" in t for t in texts)]


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    man_path = os.path.join(root, "dist", "serial_web.8")
    readme_path = os.path.join(root, "README.md")
    try:
        man, readme = man_table(man_path), readme_table(readme_path)
    except (ValueError, StopIteration, IndexError):
        print("no exit-status table found in %s or %s" % (man_path, readme_path))
        return 1
    if not man:
        print("the manual page's exit-status table is empty")
        return 1
    if man == readme:
        missing = unasserted_messages(man, root)
        if missing:
            print("messages of the exit-status table that no board test asserts:")
            for message in missing:
                print("  " + message)
            return 1
        print("the exit-status tables agree: %d rows, and their %d messages are the board tests'"
              % (len(man) - 1, len(table_messages(man))))
        return 0
    print("the exit-status tables differ (manual page, README):")
    for n in range(max(len(man), len(readme))):
        a = man[n] if n < len(man) else None
        b = readme[n] if n < len(readme) else None
        if a != b:
            print("  row %d:\n    %s\n    %s" % (n, a, b))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
