"""What a test in Python needs from this machine, each named with the package that brings it."""

import importlib
import os
import shutil


def missing(programs=(), modules=(), executables=()):
    """Of the (name, package) pairs given, those this machine lacks, as "name (package P)":
    programs looked for on PATH, Python modules imported, executables by their full path."""
    lacking = [f"{name} (package {package})" for name, package in programs
               if not shutil.which(name)]
    for name, package in modules:
        try:
            importlib.import_module(name)
        except ImportError:
            lacking.append(f"the Python module {name} (package {package})")
    lacking += [f"{path} (package {package})" for path, package in executables
                if not os.access(path, os.X_OK)]
    return lacking
