#!/usr/bin/python3
"""Prints one table from the JSON reports of Google Benchmark programs.

Usage: bench-table.py REPORT.json...

Each row is one benchmark: its time per iteration (real time, or the median of
its own samples when it reports a "median_us" counter), the 99th percentile when
it reports one (or the 95th, "p95_us"), its other counters, and its ratio to its baseline. A benchmark
names its baseline in its label as "baseline=<benchmark name>" (the name may
leave out the "/..." options that follow it); the baseline is looked up in the
same program first, then in the others of the same run, so that both figures
saw the same machine load.

A benchmark states its goal in its label as "goal=<goal>", shown in the goal
column and marked "met" or "NOT met" where it can be checked:
  ratio<=0.5      the ratio to the baseline (also <, >=, >)
  <=30ms          the main figure (units ns, us, ms, s)
  <name><=3       the counter called <name>
Several goals are separated by commas ("<=35ms,ratio<=0.15"), each marked.
Other goals are shown as they are written.
"""

import json
import re
import sys

TO_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
# Counters shown as the main figure and the tail, not among the others.
MEDIAN, TAILS = "median_us", ("p99_us", "p95_us")
BASELINE = re.compile(r"baseline=(\S+)")
GOAL = re.compile(r"goal=(\S+)")
# A checkable goal: what it measures, the comparison and the bound with its unit.
GOAL_FORM = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)?(<=|>=|<|>)([0-9.]+(?:e-?[0-9]+)?)(ns|us|ms|s)?$")
COMPARISONS = {
    "<=": lambda a, b: a <= b,
    "<": lambda a, b: a < b,
    ">=": lambda a, b: a >= b,
    ">": lambda a, b: a > b,
}
# Fields of a report entry that are not counters.
STANDARD_FIELDS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "label",
    "aggregate_name", "aggregate_unit", "error_occurred", "error_message", "skipped", "skip_message",
}


def microseconds(entry):
    """The main figure of one benchmark, in microseconds."""
    if MEDIAN in entry:
        return float(entry[MEDIAN])
    return float(entry["real_time"]) * TO_MICROSECONDS.get(entry.get("time_unit", "ns"), 1e-3)


def readable(value):
    """Microseconds in the unit that keeps the figure short."""
    if value >= 1e6:
        return f"{value / 1e6:.2f} s"
    if value >= 1e3:
        return f"{value / 1e3:.2f} ms"
    if value >= 1:
        return f"{value:.1f} us"
    return f"{value * 1e3:.0f} ns"


def counter(value):
    if abs(value) >= 1e6:
        return f"{value:.3g}"
    if value == int(value):
        return str(int(value))
    return f"{value:.3g}"


def goal_of(goals, entry, figure, ratio):
    """Each goal as written, with "met" or "NOT met" when it can be checked."""
    return ", ".join(one_goal_of(goal, entry, figure, ratio) for goal in goals.split(","))


def one_goal_of(goal, entry, figure, ratio):
    form = GOAL_FORM.match(goal)
    if not form:
        return goal
    subject, comparison, bound, unit = form.groups()
    try:
        bound = float(bound)
    except ValueError:
        return goal
    if subject == "ratio":
        if unit or ratio is None:
            return goal
        measured = ratio
    elif subject is None:
        if not unit:
            return goal
        measured, bound = figure, bound * TO_MICROSECONDS[unit]
    elif unit is None and isinstance(entry.get(subject), (int, float)):
        measured = float(entry[subject])
    else:
        return goal
    return f"{goal} {'met' if COMPARISONS[comparison](measured, bound) else 'NOT met'}"


def entries_of(report):
    return [e for e in report.get("benchmarks", []) if e.get("run_type", "iteration") == "iteration"]


def find(name, *entry_lists):
    """The benchmark called `name`, or whose name is `name` followed by options."""
    for entries in entry_lists:
        for entry in entries:
            if entry["name"] == name or entry["name"].startswith(name + "/"):
                return entry
    return None


def rows(reports):
    everything = [entry for _, report in reports for entry in entries_of(report)]
    for program, report in reports:
        entries = entries_of(report)
        for entry in entries:
            name = entry["name"]
            label = entry.get("label", "")
            found_goal = GOAL.search(label)
            goal = found_goal.group(1) if found_goal else ""
            label = GOAL.sub("", label).strip(" ;,")
            if entry.get("error_occurred") or entry.get("skipped"):
                message = entry.get("error_message") or entry.get("skip_message") or "skipped"
                yield [program, name, "-", "-", "-", goal, message]
                continue
            figure = microseconds(entry)
            tail = next((f"{readable(float(entry[key]))} {key[:3]}" for key in TAILS if key in entry), "")
            ratio, ratio_value = "", None
            found = BASELINE.search(label)
            if found:
                base = find(found.group(1), entries, everything)
                usable = base and not base.get("error_occurred") and not base.get("skipped")
                if usable and microseconds(base) > 0:
                    ratio_value = figure / microseconds(base)
                    ratio = f"{ratio_value:.2f}x {found.group(1)}"
                else:
                    ratio = f"? ({found.group(1)} missing)"
                label = BASELINE.sub("", label).strip(" ;,")
            others = [f"{key}={counter(float(value))}" for key, value in entry.items()
                      if key not in STANDARD_FIELDS and key != MEDIAN and key not in TAILS
                      and isinstance(value, (int, float))]
            if label:
                others.append(label)
            if goal:
                goal = goal_of(goal, entry, figure, ratio_value)
            yield [program, name, readable(figure), tail, ratio, goal, " ".join(others)]


def main(paths):
    reports = []
    for path in paths:
        program = path.rsplit("/", 1)[-1].removesuffix(".json")
        try:
            with open(path, encoding="utf-8") as file:
                text = file.read()
        except OSError as error:
            print(f"bench-table: {error}", file=sys.stderr)
            text = ""
        try:
            reports.append((program, json.loads(text) if text.strip() else {}))
        except json.JSONDecodeError as error:
            print(f"bench-table: {path}: {error}", file=sys.stderr)
            reports.append((program, {}))
    header = ["program", "benchmark", "time", "tail", "vs baseline", "goal", "counters"]
    table = [header] + list(rows(reports))
    widths = [max(len(row[i]) for row in table) for i in range(len(header) - 1)]
    for index, row in enumerate(table):
        cells = [cell.ljust(width) for cell, width in zip(row, widths)] + [row[-1]]
        print("  ".join(cells).rstrip())
        if index == 0:
            print("  ".join("-" * width for width in widths) + "  " + "-" * len(header[-1]))


if __name__ == "__main__":
    main(sys.argv[1:])
