"""A generated tree made whole or not at all, for the tree generators.

The main job's scripts and the benchmarks make a sample tree only when its
folder is missing, and take a folder that is there as made. A making cut
short (Ctrl-C, a kill) must then leave nothing at that place: the tree is
made beside it and renamed there only once whole.
"""
import os
import shutil


def make_whole(root, fill):
    """Makes the tree at ROOT through fill(PATH), which makes it at PATH.

    Where ROOT is missing, fill makes the tree in a hidden folder beside it
    (".NAME.partial" in the same parent), which is renamed to ROOT once fill
    has returned; so an interrupted making leaves no ROOT, and the next
    making starts afresh (what a killed one left beside is removed first).
    An existing ROOT is filled where it is, as fill alone would do.
    """
    if os.path.lexists(root):
        fill(root)
        return
    place = os.path.abspath(root)
    parent, name = os.path.split(place)
    os.makedirs(parent, exist_ok=True)
    partial = os.path.join(parent, "." + name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    try:
        fill(partial)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise
    os.rename(partial, place)
