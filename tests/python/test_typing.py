"""What editors and type checkers see: each function's parameters, in the package, in the
extension's stub and in what the extension itself takes, the same; mypy reading the stubs."""
import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import jls
from jls import _jls

FUNCTIONS = ["encode", "decode", "decode_into", "decode_planes", "read_header", "library_version"]
# Parameters the package's functions handle before calling the extension.
PYTHON_ONLY = {"encode": ["bits"]}


def extension_parameters(function):
    """(name, default text or None) from the signature pybind11 writes first in a docstring."""
    first = function.__doc__.splitlines()[0]
    return re.findall(r"(?:\(|, )(\w+): [\w.\[\], ]+?(?: = ([^,)]+))?(?=, \w+:|\))", first)


def stub_parameters(name):
    tree = ast.parse(pathlib.Path(inspect.getfile(jls)).with_name("_jls.pyi").read_text())
    (function,) = [node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == name]
    names = [arg.arg for arg in function.args.args]
    defaults = [None] * (len(names) - len(function.args.defaults)) + [ast.unparse(d) for d in function.args.defaults]
    return list(zip(names, defaults))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_package_stub_and_extension_agree(name):
    extension = extension_parameters(getattr(_jls, name))
    assert [n for n, _ in stub_parameters(name)] == [n for n, _ in extension], "the stub _jls.pyi"
    signature = inspect.signature(getattr(jls, name))
    assert list(signature.parameters) == [n for n, _ in extension] + PYTHON_ONLY.get(name, []), "jls/__init__.py"
    for (parameter, default), (_, stub_default) in zip(extension, stub_parameters(name)):
        expected = signature.parameters[parameter].default
        if default:
            assert default in (repr(expected), str(expected)), parameter
            assert ast.literal_eval(stub_default) == expected, parameter
    assert all(p.annotation is not inspect.Parameter.empty for p in signature.parameters.values())
    assert signature.return_annotation is not inspect.Signature.empty


USE = """\
import numpy as np
import jls
stream: bytes = jls.encode(np.zeros((2, 2), np.int16), near=1, bits=12)
width: int = jls.read_header(stream).width
planes: list = jls.decode_planes(stream, threads=2)
"""
MISUSE = """\
import jls
jls.encode(b"", nearr=1)
name: str = jls.read_header(b"").width
jls.decode(b"", threads="all")
"""


def test_mypy_sees_every_parameter(tmp_path):
    (tmp_path / "use.py").write_text(USE)
    (tmp_path / "misuse.py").write_text(MISUSE)
    package = pathlib.Path(inspect.getfile(jls)).parent.parent
    env = dict(os.environ, MYPYPATH=str(package))
    result = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
                             "--no-error-summary", "use.py", "misuse.py"],
                            capture_output=True, text=True, cwd=tmp_path, env=env)
    lines = result.stdout.splitlines()
    assert not [line for line in lines if line.startswith("use.py")], result.stdout
    for line, what in ((2, "nearr"), (3, "Incompatible types"), (4, "threads")):
        assert any(l.startswith(f"misuse.py:{line}:") and what in l for l in lines), result.stdout + result.stderr
