#!/usr/bin/env python3
"""Next times of random five-column schedules, checked against a scan.

Usage: schedule_next.py TEST_TOOL COUNT SEED

Generates COUNT schedule texts of the supported form (numbers, ranges,
comma lists and "*"; ascending, no steps or names) with random start times,
asks `TEST_TOOL schedule next TEXT START ...` (ten cases a run), and compares the answer
with a minute-exact scan done here: day by day from the start, a day qualifies
when its month is allowed and, when exactly one day column is "*", it matches
the other one, otherwise it matches either (day of month OR weekday); the
first allowed hour and minute not before the start's minute wins. Local times
are turned into Unix seconds with the zone in TZ. Prints one line per
disagreement and exits 1 when there is any.
"""
import concurrent.futures
import datetime
import os
import random
import subprocess
import sys
import time

BOUNDS = [(0, 59), (0, 23), (1, 31), (1, 12), (0, 6)]
SCAN_DAYS = 366 * 9


def random_column(rng, low, high):
    if rng.random() < 0.3:
        return "*"
    items, floor = [], low
    for _ in range(rng.randint(1, 3)):
        if floor > high:
            break
        start = rng.randint(floor, min(high, floor + (high - low) // 2))
        if start < high and rng.random() < 0.4:
            end = rng.randint(start + 1, min(high, start + (high - low) // 3 + 1))
            items.append("%d-%d" % (start, end))
            floor = end + 1
        else:
            items.append(str(start))
            floor = start + 1
    return ",".join(items)


def read(text):
    sets, stars = [], []
    for (low, high), column in zip(BOUNDS, text.split()):
        stars.append(column == "*")
        values = set()
        if column == "*":
            values.update(range(low, high + 1))
        else:
            for item in column.split(","):
                if "-" in item:
                    a, b = item.split("-")
                    values.update(range(int(a), int(b) + 1))
                else:
                    values.add(int(item))
        sets.append(values)
    return sets, stars


def day_allowed(day, sets, stars):
    if day.month not in sets[3]:
        return False
    by_date = day.day in sets[2]
    by_weekday = (day.weekday() + 1) % 7 in sets[4]  # 0 = Sunday
    if stars[2] and not stars[4]:
        return by_weekday
    if stars[4] and not stars[2]:
        return by_date
    return by_date or by_weekday


def scan(text, start):
    sets, stars = read(text)
    first_minute = start.replace(second=0)
    for offset in range(SCAN_DAYS):
        day = start.date() + datetime.timedelta(days=offset)
        if not day_allowed(day, sets, stars):
            continue
        for hour in sorted(sets[1]):
            for minute in sorted(sets[0]):
                when = datetime.datetime(day.year, day.month, day.day, hour, minute)
                if when >= first_minute:
                    return when
    return None


def expected(text, start):
    when = scan(text, start)
    if when is None:
        return "none"
    return "%s %d" % (when.strftime("%Y-%m-%d %H:%M"), int(time.mktime(when.timetuple())))


def main():
    tool, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    time.tzset()
    cases = [("0 0 29 2 *", datetime.datetime(2029, 3, 1))]
    while len(cases) < count:
        text = " ".join(random_column(rng, low, high) for low, high in BOUNDS)
        start = datetime.datetime(2024, 1, 1) + datetime.timedelta(seconds=rng.randrange(17 * 365 * 86400))
        cases.append((text, start))

    # Several cases per run of the tool, the runs side by side.
    def ask(batch):
        arguments = [tool, "schedule", "next"]
        for text, start in batch:
            arguments += [text, start.strftime("%Y-%m-%d %H:%M:%S")]
        got = subprocess.run(arguments, capture_output=True, text=True)
        lines = got.stdout.splitlines()
        return lines if len(lines) == len(batch) else ["tool failed: " + got.stdout + got.stderr] * len(batch)

    batches = [cases[i:i + 10] for i in range(0, len(cases), 10)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        answers = [line for lines in pool.map(ask, batches) for line in lines]
    bad = 0
    for (text, start), got in zip(cases, answers):
        want = expected(text, start)
        if got.strip() != want:
            bad += 1
            print("'%s' from %s: tool [%s] scan [%s]" % (text, start, got.strip(), want))
    print("%d of %d agree (seed %d)" % (len(cases) - bad, len(cases), seed))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
