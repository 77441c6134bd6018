# One script runs in Live 10 (Python 2.7), Live 11 and 12.0 (3.7) and Live
# 12.1 on (3.11). Live compiles it itself and simply does not load a script
# that fails to, so what only a newer Python knows must never slip in. This
# machine has no Python 2; the script's syntax tree is checked instead.

import ast
import os
import py_compile
import tempfile
import unittest

from script_harness import SCRIPT_DIR

PACKAGE = os.path.join(SCRIPT_DIR, "Tarrow")

# Names that exist only in newer Pythons, as attributes or builtins. The
# compatibility module may reach for them behind a guard, and the rest of the
# script then reaches them through it.
NEWER_NAMES = {
    "monotonic": "time.monotonic is not in Python 2.7",
    "isfinite": "math.isfinite is not in Python 2.7",
    "st_mtime_ns": "os.stat().st_mtime_ns is not in Python 2.7",
    "FileNotFoundError": "not in Python 2.7",
    "ConnectionError": "not in Python 2.7",
    "ConnectionResetError": "not in Python 2.7",
    "BrokenPipeError": "not in Python 2.7",
    "TimeoutError": "not in Python 2.7",
    "PermissionError": "not in Python 2.7",
    "InterruptedError": "not in Python 2.7",
    "removeprefix": "str.removeprefix is Python 3.9",
    "removesuffix": "str.removesuffix is Python 3.9",
    "casefold": "not in Python 2.7",
    "SimpleNamespace": "not in Python 2.7",
    "lru_cache": "not in Python 2.7",
    "exist_ok": "not in Python 2.7",
    "format_map": "not in Python 2.7",
    "to_bytes": "not in Python 2.7",
    "from_bytes": "not in Python 2.7",
    "isascii": "str.isascii is Python 3.7",
    "breakpoint": "Python 3.7",
}
ALLOWED_NEWER = {("compat.py", "monotonic")}


def newer_syntax(tree, name):
    """What in a syntax tree only Python 3 can read, as (line, why)."""
    found = []

    def add(node, why):
        found.append((getattr(node, "lineno", 0), why))

    for node in ast.walk(tree):
        kind = type(node).__name__
        if kind == "JoinedStr":
            add(node, "an f-string")
        elif kind in ("Nonlocal", "AsyncFunctionDef", "AsyncFor", "AsyncWith", "Await", "YieldFrom", "NamedExpr",
                      "AnnAssign", "MatchAs", "Match"):
            add(node, kind)
        elif kind == "Raise" and node.cause is not None:
            add(node, "raise ... from ...")
        elif kind in ("FunctionDef", "Lambda"):
            args = node.args
            if args.kwonlyargs or getattr(args, "posonlyargs", []):
                add(node, "keyword-only or positional-only parameters")
            if kind == "FunctionDef" and (node.returns is not None or any(
                    a.annotation is not None for a in args.args + args.kwonlyargs)):
                add(node, "annotations")
        elif kind == "Call":
            starred = [a for a in node.args if type(a).__name__ == "Starred"]
            if len(starred) > 1 or (starred and node.args[-1] is not starred[-1]) or \
                    sum(1 for k in node.keywords if k.arg is None) > 1:
                add(node, "several or misplaced * / ** in a call")
            if type(node.func).__name__ == "Name" and node.func.id == "super" and not node.args:
                add(node, "super() without arguments")
            for keyword in node.keywords:
                if keyword.arg in ("flush", "exist_ok", "encoding") and type(node.func).__name__ in ("Name",) and \
                        node.func.id in ("print", "open"):
                    add(node, "%s(%s=...)" % (node.func.id, keyword.arg))
        elif kind in ("List", "Tuple", "Set") and any(type(e).__name__ == "Starred" for e in node.elts):
            add(node, "unpacking in a literal or an assignment")
        elif kind == "Dict" and any(k is None for k in node.keys):
            add(node, "** in a dict literal")
        elif kind == "BinOp" and type(node.op).__name__ == "MatMult":
            add(node, "the @ operator")
        elif kind == "Constant" and isinstance(node.value, str) and any(ord(c) > 127 for c in node.value) and \
                node.kind != "u":
            # In Python 2 "\u2013" is six characters unless the text is u"...".
            add(node, "a non-ASCII escape outside a u\"\" string")
        elif kind == "Attribute" and node.attr in NEWER_NAMES and (name, node.attr) not in ALLOWED_NEWER and not (
                type(node.value).__name__ == "Name" and node.value.id == "compat"):
            add(node, "%s: %s" % (node.attr, NEWER_NAMES[node.attr]))
        elif kind == "Name" and node.id in NEWER_NAMES and (name, node.id) not in ALLOWED_NEWER:
            add(node, "%s: %s" % (node.id, NEWER_NAMES[node.id]))
        elif kind == "keyword" and node.arg in NEWER_NAMES:
            add(node, "%s=: %s" % (node.arg, NEWER_NAMES[node.arg]))
    return found


class OneScriptForEveryLive(unittest.TestCase):
    def files(self):
        names = sorted(n for n in os.listdir(PACKAGE) if n.endswith(".py"))
        self.assertIn("__init__.py", names)
        return names

    def test_every_file_compiles_and_uses_only_what_python_2_7_can_read(self):
        out = tempfile.mkdtemp()
        for name in self.files():
            path = os.path.join(PACKAGE, name)
            py_compile.compile(path, cfile=os.path.join(out, name + "c"), doraise=True)
            with open(path) as source:
                text = source.read()
            tree = ast.parse(text, path)
            self.assertEqual(newer_syntax(tree, name), [], name)
            # What Live 11 and 12.0 read: the grammar of Python 3.7.
            ast.parse(text, path, feature_version=(3, 7))
            # Python 2 reads a source file as ASCII unless it says otherwise.
            self.assertTrue(all(ord(c) < 128 for c in text), "%s holds text that is not ASCII" % name)
            if name != "__init__.py":
                self.assertIn("from __future__ import", text, name)

    def test_the_check_catches_what_it_is_for(self):
        samples = [
            ("x = f'{1}'", "an f-string"),
            ("def f():\n    nonlocal y", "Nonlocal"),
            ("def f(*, a): pass", "keyword-only or positional-only parameters"),
            ("def f(a: int): pass", "annotations"),
            ("print(1, flush=True)", "print(flush=...)"),
            ("import time\ntime.monotonic()", "monotonic: time.monotonic is not in Python 2.7"),
            ("class A(B):\n    def f(self):\n        super().f()", "super() without arguments"),
            ("x = {**a}", "** in a dict literal"),
            ("x = [*a]", "unpacking in a literal or an assignment"),
            ("a, *b = c", "unpacking in a literal or an assignment"),
            ("x = '\\u2013'", "a non-ASCII escape outside a u\"\" string"),
            ("if (n := 1): pass", "NamedExpr"),
            ("try:\n    pass\nexcept FileNotFoundError:\n    pass", "FileNotFoundError: not in Python 2.7"),
        ]
        for text, why in samples:
            self.assertIn(why, [w for _, w in newer_syntax(ast.parse(text), "sample.py")], text)
        self.assertEqual(newer_syntax(ast.parse("a, b = c\nf(*args, **kwargs)\nx = u'\\u2013%d' % 1"), "sample.py"), [])
        with self.assertRaises(SyntaxError):
            ast.parse("def f(a, /): pass", "sample.py", feature_version=(3, 7))


if __name__ == "__main__":
    unittest.main()
