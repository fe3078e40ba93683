"""raw2ppm.exe of earlier releases, built from their commits so that whole runs can be held against
them. The commits are named here, not found through their tags, since a clone may not carry
tags."""
import os
import shutil
import subprocess
import tempfile

from measure import say

RELEASES = {
    "1.3.0": "f538c07fade939973269fe9d132cbe498510002a",  # the commit that made 1.3.0
    "1.2.0": "9572011e5221bc9ad926da18ebc98405a9ab2ec4",
    "1.1.0": "5781743968c706f7761d2295b4c000dece3e32dc",  # tagged v1.1.0
    "1.0.0": "c561ef6b383e55a467d07a883f487992866e73da",  # tagged v1.0.0
}
VERSION = "1.3.0"  # the previous release
COMMIT = RELEASES[VERSION]


def release_exe(source, cache, version=VERSION, jobs=8):
    """The release's raw2ppm.exe under cache/<commit>/, built on first use: the commit checked out
    into a scratch worktree outside the tree, only its raw2ppm target built with its own MinGW
    toolchain file, then the worktree removed."""
    commit = RELEASES[version]
    exe = os.path.join(cache, commit, "raw2ppm.exe")
    if os.path.exists(exe):
        return exe
    say(f"building release {version} ({commit[:7]}) from a scratch worktree")
    scratch = tempfile.mkdtemp(prefix="raw2ppm-previous-")
    tree, build = os.path.join(scratch, "src"), os.path.join(scratch, "build")
    quiet = {"check": True, "stdout": subprocess.DEVNULL}
    try:
        subprocess.run(["git", "-C", source, "worktree", "add", "--detach", tree, commit], **quiet,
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
