"""The docstrings' examples, the README's Python examples and the stubs."""
import ast
import doctest
import inspect
import os
import pathlib
import re

import pytest

import vxmex
import vxmex._core
import vxmex.ndimage

MODULES = ["vxmex._label", "vxmex._morph", "vxmex._psi", "vxmex.ndimage"]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples(name):
    module = __import__(name, fromlist=["_"])
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0


def test_every_public_function_has_examples():
    for name in vxmex.__all__:
        if name == "ndimage":
            continue
        obj = getattr(vxmex, name)
        assert ">>>" in (obj.__doc__ or ""), name
    for name in vxmex.ndimage.__all__:
        assert ">>>" in getattr(vxmex.ndimage, name).__doc__, name


def readme_python_blocks():
    text = pathlib.Path(os.environ["VXMEX_README"]).read_text()
    section = text.split("## Python", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_examples_run():
    if not os.environ.get("VXMEX_README"):
        pytest.skip("VXMEX_README is not set")
    blocks = readme_python_blocks()
    assert blocks
    names = {}  # the blocks run in turn, as in one session
    for block in blocks:
        exec(compile(block, "README.md", "exec"), names)


def stub_signatures(module):
    here = pathlib.Path(module.__file__)
    stem = "__init__" if here.name == "__init__.py" else module.__name__.rsplit(".", 1)[-1]
    path = here.with_name(stem + ".pyi")
    tree = ast.parse(path.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            out[node.name] = ([p.arg for p in a.posonlyargs + a.args], [p.arg for p in a.kwonlyargs],
                              [ast.literal_eval(d) for d in a.defaults + [d for d in a.kw_defaults if d]])
    return out


@pytest.mark.parametrize("module", [vxmex, vxmex.ndimage])
def test_stubs_match(module):
    stubs = stub_signatures(module)
    names = module.__all__ if module is vxmex.ndimage else [n for n in vxmex.__all__ if n != "ndimage"]
    assert sorted(stubs) == sorted(names)
    for name, (positional, keyword, defaults) in stubs.items():
        sig = inspect.signature(getattr(module, name))
        params = list(sig.parameters.values())
        assert [p.name for p in params if p.kind == p.POSITIONAL_OR_KEYWORD] == positional, name
        assert [p.name for p in params if p.kind == p.KEYWORD_ONLY] == keyword, name
        assert [p.default for p in params if p.default is not p.empty] == defaults, name


def test_core_stub_names_the_bound_functions():
    stubs = stub_signatures(vxmex._core)
    bound = {n for n in dir(vxmex._core) if callable(getattr(vxmex._core, n)) and not n.startswith("_")}
    assert set(stubs) == bound
