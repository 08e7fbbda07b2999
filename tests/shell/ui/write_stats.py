#!/usr/bin/env python3
"""Writes the group "Stats" as the job manager stores it (Stats_job_status.yaml
and Stats_task_status.yaml) from a JSON description of one job:

  {"hash": "J_1", "name": "Nightly", "type": "sync", "state": 1, "start": 1000,
   "end": 0, "definitions": {...}, "warning": "...",
   "tasks": [{"hash": "hA", "state": 0, "error": 0, "end": 0, "ui": {...},
              "kstats": {...}, "prev": 0, "warning": "", "info": "",
              "definitions": {...}, "stats": [[name, value, type], ...]}, ...]}

usage: write_stats.py DIR JSON
"""
import json
import sys

import yaml


def record(kind, r, children_ids=None):
    node = {
        "node_id": "task_" + r["hash"], "node_type": kind,
        "session_id": "", "start_ts": str(r.get("start", 0)), "end_ts": str(r.get("end", 0)),
        "state": str(r.get("state", 0)), "prev_relative_progress": str(r.get("prev", 0)),
        "error": str(r.get("error", 0)), "error_msg": r.get("error_msg", ""),
        "warning_msg": r.get("warning", ""), "info_msg": r.get("info", ""),
        "id": r["hash"], "hash_id": r["hash"], "type": "job" if kind == "job_status" else "exe",
        "name": r.get("name", "Task " + r["hash"]),
    }
    stats = {"node_id": "stats", "node_type": "stats"}
    for i, (name, value, typ) in enumerate(r.get("stats", []), 1):
        stats[str(10 * i + 1)] = name
        stats[str(10 * i + 2)] = value
        stats[str(10 * i + 3)] = str(typ)
    children = {"node_id": "children", "node_type": "children"}
    for position, child in enumerate(children_ids or []):
        children["task_" + child] = str(position)

    def plain(name, values):
        out = {"node_id": name, "node_type": name}
        out.update({k: str(v) for k, v in values.items()})
        return out

    cache = {"job_type": r["type"]} if kind == "job_status" else {}
    node["child"] = [plain("cacheInfo", cache), children, plain("definitions", r.get("definitions", {})),
                     plain("kstats", r.get("kstats", {})), stats, plain("tev", {}), plain("ui", r.get("ui", {}))]
    return node


def main():
    home, job = sys.argv[1], json.loads(sys.argv[2])
    tasks = job["tasks"]
    with open(home + "/Stats_job_status.yaml", "w") as out:
        yaml.safe_dump([record("job_status", job, [t["hash"] for t in tasks])], out, default_flow_style=False)
    with open(home + "/Stats_task_status.yaml", "w") as out:
        yaml.safe_dump([record("task_status", t) for t in tasks], out, default_flow_style=False)


main()
