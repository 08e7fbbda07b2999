"""The daemon's stored status records, as the job-manager tests read them."""
import os

import yaml


def stored(home, kind):
    """The records of Stats_KIND_status.yaml in the test home (kind: "job"
    or "task"); [] without the file."""
    p = os.path.join(home, "Stats_%s_status.yaml" % kind)
    return (yaml.safe_load(open(p)) if os.path.exists(p) else None) or []


def latest(records):
    """The record that ended last; of a tie of end times, the one stored
    later. Records of earlier runs may still be stored beside it until they
    are sent."""
    return max(enumerate(records), key=lambda e: (int(e[1]["end_ts"]), e[0]))[1]
