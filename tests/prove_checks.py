#!/usr/bin/env python3
"""Proves that every check of the cases that kez can break is needed: for each such check in turn,
builds the suite program against the kez double with that one check removed and runs that
program's fault injection; the check is needed when some fault then goes unnoticed or is reported
differently.

    tests/prove_checks.py [BUILD_DIR] [PROGRAM...]
        BUILD_DIR default /tmp/hook_chain_prove; PROGRAM hook_chain, kez_contract (default: both)

Works on a copy of the committed tree, so the checkout is never changed. Checks made before kez
first runs in a case (of the suite's own setup) are exempt and listed as such. Exit status 1 when
some check could be removed without any fault test noticing.
"""
import json
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/tmp/hook_chain_prove")
# Each program: the double-built suite, and the fault test programs with the tests of their rows
# that run it. kez_contract's table also says what each of its faults does to hook_chain's cases
# (a spool kez left behind a view or a link, for one), so those rows prove hook_chain's checks too.
PROGRAMS = {
    "hook_chain": ("hook_chain_fake", [("fault_injection_tests", "FaultInjection.*:MissingKez.*"),
                                       ("contract_fault_tests", "ContractFaultInjection.*")]),
    "kez_contract": ("kez_contract_fake", [("contract_fault_tests", "ContractFaultInjection.*")]),
}
SELECTED = sys.argv[2:] or list(PROGRAMS)
SRC, BUILD = WORK / "src", WORK / "build"
CHECK = re.compile(r"^(\s*)(check|check_eq|check_that|support::expect_\w+)\(")
RUNS_KEZ = re.compile(r"run_hook_check\(|run_hook_idle\(|run_deliver\(|run_kez\(|run_together\(")
CASE_START = re.compile(r"^void \w+\((harness::CaseContext& context)?\) \{")
SKIP = "#define HOOK_CHAIN_REMOVED_CHECK(...) ((void)0)\n"


def sh(*args, **kw):
    return subprocess.run(args, text=True, capture_output=True, **kw)


def check_sites(program):
    """(file, line index, text, exempt) for every check call in the program's cases."""
    sites = []
    for path in sorted((SRC / program).glob("*.cpp")):
        kez_ran = False
        for i, line in enumerate(path.read_text().splitlines()):
            if CASE_START.match(line):
                kez_ran = False
            if RUNS_KEZ.search(line):
                kez_ran = True
            if CHECK.match(line):
                sites.append((path, i, line.strip(), not kez_ran))
    return sites


def build_suite(program):
    build = sh("cmake", "--build", str(BUILD), "-j2", "--target", PROGRAMS[program][0])
    if build.returncode != 0:
        sys.exit("build failed:\n" + build.stdout + build.stderr)


def row_durations(program):
    """Every fault row of the program, as (test program, test), with the quickest first."""
    build_suite(program)
    timed = []
    for tests, rows in PROGRAMS[program][1]:
        report = WORK / "rows.json"
        run = sh(str(BUILD / "bin" / tests), "--gtest_brief=1", "--gtest_filter=" + rows,
                 "--gtest_output=json:" + str(report))
        if run.returncode != 0:
            failed = re.findall(r"\[  FAILED  \] (\S+)", run.stdout)
            sys.exit(f"{program}: the fault tests fail with every check in place: " +
                     (failed[0] if failed else run.stdout + run.stderr))
        for suite in json.loads(report.read_text())["testsuites"]:
            for test in suite["testsuite"]:
                timed.append((float(test["time"].rstrip("s")), tests,
                              suite["name"] + "." + test["name"]))
    return [(tests, name) for _, tests, name in sorted(timed)]


def first_red_row(program, rows):
    """The first row, quickest first, that fails against the program as the tree now is."""
    build_suite(program)
    for tests, row in rows:
        run = sh(str(BUILD / "bin" / tests), "--gtest_brief=1", "--gtest_filter=" + row)
        if run.returncode != 0:
            return row
    return ""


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
    targets = sorted({tests for p in SELECTED for tests, _ in PROGRAMS[p][1]})
    build = sh("cmake", "--build", str(BUILD), "-j2", "--target", *targets)
    if build.returncode != 0:
        sys.exit("build failed:\n" + build.stdout + build.stderr)
    unneeded, needed = [], 0
    for program in SELECTED:
        # A removed check shows as some row turning red; the quick rows go first, so the slow
        # ones run only for the checks that they alone need.
        rows = row_durations(program)
        for path, index, text, exempt in check_sites(program):
            where = f"{program}/{path.name}:{index + 1}"
            if exempt:
                print(f"exempt  {where}  {text}  (setup, before kez runs)")
                continue
            original = path.read_text()
            lines = original.splitlines(keepends=True)
            lines[index] = CHECK.sub(r"\1HOOK_CHAIN_REMOVED_CHECK(", lines[index], count=1)
            path.write_text(SKIP + "".join(lines))
            try:
                first = first_red_row(program, rows)
            finally:
                path.write_text(original)
            if not first:
                unneeded.append(where)
                print(f"UNNEEDED {where}  {text}", flush=True)
            else:
                needed += 1
                print(f"needed  {where}  {text}  (first red: {first})", flush=True)
        build_suite(program)  # leaves the build as the tree is
    print(f"{needed} check(s) needed, {len(unneeded)} check(s) no fault test needs" +
          (": " + ", ".join(unneeded) if unneeded else ""))
    return 1 if unneeded else 0


if __name__ == "__main__":
    sys.exit(main())
