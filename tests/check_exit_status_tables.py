#!/usr/bin/env python3
"""The exit-status table of the manual page (dist/serial_web.8, section
EXIT STATUS) is the one table of the program's statuses: each message it
gives must be one that a board test (tests/board/*.py) asserts the program
prints, and the status every such test asserts beside it must be the
row's, so that neither a message nor its status can drift from the
program. The
README points to the table and keeps no copy of it.

A message is asserted beside a status when the board test's assertion of
the message and its assertion of the program's status (an assertEqual of
a .wait() or a .returncode with the number) stand in the same block of
statements, or in one tuple: (255, "", "stdout: ...\n"). A message in a
table of cases is asserted beside the status that the loop over the table
asserts.

Run: check_exit_status_tables.py [ROOT]   (default: the project's root)
Exit status 0 when every message is asserted with its status; 1 with those
that are not, or when the table cannot be found or the README copies it.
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


def table_rows_messages(rows):
    """(status, message) for each message of the table's rows."""
    return [(int(row[0]), m) for row in rows[1:] for m in table_messages([rows[0], row])]


def status_asserted(node):
    """The status an assertion statement expects of the program, or None:
    self.assertEqual(X.wait(...), S) or self.assertEqual(X.returncode, S)."""
    if not (isinstance(node, ast.Expr) and isinstance(node.value, ast.Call)):
        return None
    call = node.value
    if not (isinstance(call.func, ast.Attribute) and call.func.attr == "assertEqual" and len(call.args) >= 2):
        return None
    got, expected = call.args[0], call.args[1]
    is_status = (isinstance(got, ast.Call) and isinstance(got.func, ast.Attribute) and got.func.attr == "wait") \
        or (isinstance(got, ast.Attribute) and got.attr == "returncode")
    if is_status and isinstance(expected, ast.Constant) and isinstance(expected.value, int):
        return expected.value
    return None


def statuses_in_block(statements):
    """The statuses asserted by the statements of one block."""
    return {s for s in map(status_asserted, statements) if s is not None}


def blocks(node):
    """The statement lists a node holds (body, orelse, ...)."""
    return [getattr(node, field) for field in ("body", "orelse", "finalbody")
            if isinstance(getattr(node, field, None), list)]


class BoardTest:
    """One board test file: its tree, with each node's parent."""

    def __init__(self, path):
        with open(path) as f:
            self.tree = ast.parse(f.read(), path)
        self.parent = {}
        for node in ast.walk(self.tree):
            for child in ast.iter_child_nodes(node):
                self.parent[child] = node

    def ancestors(self, node):
        while node in self.parent:
            node = self.parent[node]
            yield node

    def loops_over(self, name):
        """The for loops over NAME or self.NAME."""
        for node in ast.walk(self.tree):
            if isinstance(node, ast.For):
                it = node.iter
                if (isinstance(it, ast.Name) and it.id == name) or \
                        (isinstance(it, ast.Attribute) and it.attr == name):
                    yield node

    def loop_statuses(self, loop):
        """What a loop over a table asserts of the status: in its body, or
        in the first blocks of statements nested in it that assert one."""
        pending = list(blocks(loop))
        while pending:
            block = pending.pop(0)
            found = statuses_in_block(block)
            if found:
                return found
            for statement in block:
                pending += blocks(statement)
        return set()

    def table_statuses(self, name, seen=()):
        """The statuses asserted for the rows of the table NAME, or of the
        tables that NAME is a row or a part of."""
        found = set()
        for loop in self.loops_over(name):
            found |= self.loop_statuses(loop)
        for node in ast.walk(self.tree):
            if isinstance(node, ast.Assign) and len(node.targets) == 1 and \
                    isinstance(node.targets[0], ast.Name) and node.targets[0].id not in seen + (name,):
                if any(isinstance(n, ast.Name) and n.id == name for n in ast.walk(node.value)):
                    found |= self.table_statuses(node.targets[0].id, seen + (name,))
        return found

    def statuses_beside(self, text):
        """Each status asserted beside a string constant holding TEXT."""
        found = set()
        for node in ast.walk(self.tree):
            if not (isinstance(node, ast.Constant) and isinstance(node.value, str) and text in node.value):
                continue
            for up in self.ancestors(node):
                if isinstance(up, ast.Tuple):
                    numbers = [e.value for e in up.elts if isinstance(e, ast.Constant)
                               and isinstance(e.value, int) and not isinstance(e.value, bool)]
                    if numbers:
                        found.add(numbers[0])
                        break
                if isinstance(up, ast.Assign) and isinstance(self.parent.get(up), (ast.Module, ast.ClassDef)):
                    # A table of cases, or a name for one of its texts.
                    found |= self.table_statuses(up.targets[0].id)
                    break
                in_block = next((b for b in blocks(up) if any(s in b for s in self.ancestors(node))
                                 or node in b), None)
                if in_block is not None and statuses_in_block(in_block):
                    found |= statuses_in_block(in_block)
                    break
        return found


def unpaired_messages(rows, root):
    """The table's (status, message) that the board tests do not assert
    together, or assert beside another status too: each with the statuses
    the board tests assert beside the message."""
    tests = [BoardTest(p) for p in sorted(glob.glob(os.path.join(root, "tests", "board", "*.py")))]
    unpaired = []
    for status, message in table_rows_messages(rows):
        beside = set().union(*(t.statuses_beside(message + "\n") for t in tests))
        # Every assertion of the message goes with the row's status: one
        # with another status is a case the table does not tell.
        if beside != {status}:
            unpaired.append((status, message, beside))
    return unpaired


def readme_copies(path):
    """The README's Markdown tables headed as the manual page's tables are
    (statuses, verdicts): the README points to the manual page instead."""
    with open(path) as f:
        return [line.strip() for line in f
                if re.match(r"\|\s*(Status|Verdict)\s*\|", line)]


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    man_path = os.path.join(root, "dist", "serial_web.8")
    try:
        man = man_table(man_path)
    except (ValueError, IndexError):
        print("no exit-status table found in %s" % man_path)
        return 1
    pairs = table_rows_messages(man)
    if not pairs:
        print("the manual page's exit-status table gives no message")
        return 1
    bad = False
    for status, message, beside in unpaired_messages(man, root):
        print("status %d, %r: %s" % (status, message, "no board test asserts it" if not beside else
              "the board tests assert it with status %s" % ", ".join(map(str, sorted(beside)))))
        bad = True
    for line in readme_copies(os.path.join(root, "README.md")):
        print("README.md copies a table of the manual page: %s" % line)
        bad = True
    if bad:
        return 1
    print("each message of the exit-status table is asserted by a board test with its status")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
