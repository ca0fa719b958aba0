#!/usr/bin/env python3
"""Proves that every check of the cases that kez can break is needed: for each such check in turn,
builds the suite against the kez double with that one check removed and runs the fault injection;
the check is needed when some fault then goes unnoticed or is reported differently.

    tests/prove_checks.py [BUILD_DIR]    (default: /tmp/hook_chain_prove)

Works on a copy of the committed tree, so the checkout is never changed. Checks made before kez
first runs in a case (of the suite's own setup) are exempt and listed as such. Exit status 1 when
some check could be removed without any fault test noticing.
"""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/tmp/hook_chain_prove")
SRC, BUILD = WORK / "src", WORK / "build"
CHECK = re.compile(r"^(\s*)(check|check_eq|check_that)\(")
RUNS_KEZ = re.compile(r"run_hook_check\(|run_hook_idle\(|run_deliver\(|run_kez\(|run_together\(")
CASE_START = re.compile(r"^void \w+\(\) \{")
SKIP = "#define HOOK_CHAIN_REMOVED_CHECK(...) ((void)0)\n"


def sh(*args, **kw):
    return subprocess.run(args, text=True, capture_output=True, **kw)


def check_sites():
    """(file, line index, text, exempt) for every check call in the cases."""
    sites = []
    for path in sorted((SRC / "hook_chain").glob("*.cpp")):
        kez_ran = False
        for i, line in enumerate(path.read_text().splitlines()):
            if CASE_START.match(line):
                kez_ran = False
            if RUNS_KEZ.search(line):
                kez_ran = True
            if CHECK.match(line):
                sites.append((path, i, line.strip(), not kez_ran))
    return sites


def fault_tests_pass():
    build = sh("cmake", "--build", str(BUILD), "-j2", "--target", "hook_chain_fake")
    if build.returncode != 0:
        sys.exit("build failed:\n" + build.stdout + build.stderr)
    run = sh(str(BUILD / "bin" / "fault_injection_tests"), "--gtest_fail_fast",
             "--gtest_brief=1", "--gtest_filter=FaultInjection.*:MissingKez.*")
    failed = re.findall(r"\[  FAILED  \] (\S+)", run.stdout)
    return run.returncode == 0, failed[0] if failed else ""


def main():
    shutil.rmtree(SRC, ignore_errors=True)
    SRC.mkdir(parents=True)
    files = sh("git", "-C", str(ROOT), "ls-files", "-z").stdout.split("\0")
    for name in filter(None, files):
        (SRC / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, SRC / name)
    configure = sh("cmake", "-S", str(SRC), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=RelWithDebInfo")
    if configure.returncode != 0:
        sys.exit("configure failed:\n" + configure.stderr)
    build = sh("cmake", "--build", str(BUILD), "-j2", "--target", "fault_injection_tests")
    if build.returncode != 0:
        sys.exit("build failed:\n" + build.stdout + build.stderr)
    passed, first = fault_tests_pass()
    if not passed:
        sys.exit("the fault tests fail with every check in place: " + first)

    unneeded = []
    for path, index, text, exempt in check_sites():
        where = f"{path.name}:{index + 1}"
        if exempt:
            print(f"exempt  {where}  {text}  (setup, before kez runs)")
            continue
        original = path.read_text()
        lines = original.splitlines(keepends=True)
        lines[index] = CHECK.sub(r"\1HOOK_CHAIN_REMOVED_CHECK(", lines[index], count=1)
        path.write_text(SKIP + "".join(lines))
        try:
            passed, first = fault_tests_pass()
        finally:
            path.write_text(original)
        if passed:
            unneeded.append(where)
            print(f"UNNEEDED {where}  {text}", flush=True)
        else:
            print(f"needed  {where}  {text}  (first red: {first.rstrip(",")})", flush=True)
    fault_tests_pass()  # leaves the build as the tree is
    print(f"{len(unneeded)} check(s) no fault test needs" + (": " + ", ".join(unneeded) if unneeded else ""))
    return 1 if unneeded else 0


if __name__ == "__main__":
    sys.exit(main())
