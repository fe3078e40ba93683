"""raw2ppm.exe of the previous release, built from its commit so that whole runs can be held
against it. The commit is named here, not found through its tag, since a clone may not carry
tags."""
import os
import shutil
import subprocess
import tempfile

from measure import say

VERSION = "1.1.0"
COMMIT = "5781743968c706f7761d2295b4c000dece3e32dc"  # tagged v1.1.0


def previous_release_exe(source, cache, jobs=8):
    """The release's raw2ppm.exe under cache/<commit>/, built on first use: the commit checked out
    into a scratch worktree outside the tree, only its raw2ppm target built with its own MinGW
    toolchain file, then the worktree removed."""
    exe = os.path.join(cache, COMMIT, "raw2ppm.exe")
    if os.path.exists(exe):
        return exe
    say(f"building release {VERSION} ({COMMIT[:7]}) from a scratch worktree")
    scratch = tempfile.mkdtemp(prefix="raw2ppm-previous-")
    tree, build = os.path.join(scratch, "src"), os.path.join(scratch, "build")
    quiet = {"check": True, "stdout": subprocess.DEVNULL}
    try:
        subprocess.run(["git", "-C", source, "worktree", "add", "--detach", tree, COMMIT], **quiet,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["cmake", "-S", tree, "-B", build,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake",
                                                                 "mingw-w64-x86_64.cmake"),
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"], **quiet)
        subprocess.run(["cmake", "--build", build, "-j", str(jobs), "--target", "raw2ppm"],
                       **quiet)
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        shutil.copy(os.path.join(build, "bin", "raw2ppm.exe"), exe + ".new")
        os.replace(exe + ".new", exe)
    finally:
        if os.path.isdir(tree):
            subprocess.run(["git", "-C", source, "worktree", "remove", "--force", tree],
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["git", "-C", source, "worktree", "prune"], check=False)
        shutil.rmtree(scratch, ignore_errors=True)
    return exe
