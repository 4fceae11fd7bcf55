# -*- coding: utf-8 -*-
"""Filters that read the sites' kdxupdt-cli histories on the controller.

A history is JSON lines: a "started" line and an end line for each update,
each naming its run (kdxupdt-cli --run) when it was part of one. From them
the report role learns what a run did when the run itself could not say
(it was stopped before its report step), and what each device runs now.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type  # pylint: disable=invalid-name

import copy
import json
import os
import posixpath
import re

# Ends after which the device holds the image it was given.
HOLDS_IMAGE = ("completed",)
# Ends of a device that was never contacted in that update: they say
# nothing about what the device runs.
UNTOUCHED = ("skipped", "not attempted", "declined", "bad input")
GOOD_ENDS = ("completed", "skipped", "would update", "would skip")
# The runs the report role names (report/start.yml); a history's other
# names are never made into paths.
RUN_NAME = re.compile(r"^[0-9]{8}T[0-9]{6}Z$")


def json_file(path, default=None):
    """The JSON in a file on the controller; `default` ({}) when there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {} if default is None else default


def site_histories(folder, sites):
    """{site: history text} of the sites with FOLDER/SITE/history.jsonl."""
    texts = {}
    for site in sites or []:
        path = os.path.join(folder, site, "history.jsonl")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                texts[site] = f.read()
        except OSError:
            continue
    return texts


def earlier_reports(histories, report_dir, this_run):
    """{run: report} of each other run the histories name that has a report."""
    reports = {}
    for text in (histories or {}).values():
        for record in history_ends(text):
            run = record.get("run")
            if not isinstance(run, str) or run == this_run or run in reports or not RUN_NAME.match(run):
                continue
            report = json_file(os.path.join(report_dir, run, "report.json"))
            if report.get("run") == run:
                reports[run] = report
    return reports


def history_ends(text):
    """The end lines of a history, oldest first; damaged lines are left out."""
    ends = []
    for line in (text or "").splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if not isinstance(record, dict) or record.get("record") == "started":
            continue
        if "end" not in record or "address" not in record:
            continue
        ends.append(record)
    return ends


def _key(address, port):
    return "%s:%s" % (address, port)


def _seconds(record):
    seconds = record.get("seconds")
    if isinstance(seconds, dict):
        total = sum(v for v in seconds.values() if isinstance(v, (int, float)))
        return round(total, 1)
    return None


def _counts(rows):
    counts = {}
    for row in rows:
        counts[row["end"]] = counts.get(row["end"], 0) + 1
    return counts


def amend_reports(histories, reports, this_run, by=None):
    """Earlier runs' reports put right from the sites' histories.

    histories: {site: history text}; reports: {run: that run's report};
    this_run: the run doing it (by: its name in the amended reports, if not
    the run's). A row of run R whose device's history holds
    an update of run R that the row does not show (R was stopped before it
    could report) takes that update's facts. Returns {"reports": {run:
    amended report} for each report that changed, "late": one entry per row
    put right, for this run's own report}.
    """
    amended = {}
    late = []
    for run, report in sorted((reports or {}).items()):
        if run == this_run or not isinstance(report, dict):
            continue
        new = copy.deepcopy(report)
        changed = False
        for row in new.get("devices", []):
            ends = [e for e in history_ends(histories.get(row.get("site"), ""))
                    if e.get("run") == run
                    and _key(e.get("address"), e.get("port")) == _key(row.get("address"), row.get("port"))]
            if not ends:
                # Not updated by R: left out as done, when the device's last
                # update before R started completed with the image R gave it
                # (as kdxupdt-cli --skip-done decides).
                before = [e for e in history_ends(histories.get(row.get("site"), ""))
                          if _key(e.get("address"), e.get("port")) == _key(row.get("address"), row.get("port"))
                          and e.get("end") not in UNTOUCHED
                          and (e.get("endTime") or "") < (report.get("started") or "")]
                done = before[-1] if before else None
                if (row.get("end") == "not attempted" and done and done.get("end") == "completed"
                        and done.get("sha256") and done.get("sha256") == row.get("image_sha256")):
                    row.update({"end": "skipped", "start": None, "finished": None, "seconds": 0.0,
                                "sha256": done.get("sha256"),
                                "cause": "already updated with this image (%s%s)" % (
                                    done.get("endTime"), ", run " + done["run"] if done.get("run") else ""),
                                "reported_by": by or this_run})
                    changed = True
                continue
            last = ends[-1]
            if row.get("end") == last.get("end"):  # it said so itself
                continue
            row.update({
                "end": last.get("end"),
                "start": last.get("startTime"),
                "finished": last.get("endTime"),
                "seconds": _seconds(last),
                "sha256": last.get("sha256"),
                "cause": last.get("cause"),
                "reported_by": by or this_run,
            })
            changed = True
            late.append({"site": row.get("site"), "address": row.get("address"),
                         "port": row.get("port"), "run": run, "end": last.get("end"),
                         "finished": last.get("endTime")})
        if not changed:
            continue
        for site in new.get("sites", []):
            rows = [r for r in new["devices"] if r.get("site") == site.get("site")]
            if not any(r.get("reported_by") for r in rows):
                continue
            site["ends"] = _counts(rows)
            site["state"] = ("reported later" if all(r["end"] in GOOD_ENDS for r in rows)
                             else "devices failed")
            site["cause"] = ("the run was interrupted before this site could report; %s read "
                             "these rows from the site's history" % (by or "run " + this_run))
        new["ends"] = _counts(new["devices"])
        new["amended_by"] = sorted(set((report.get("amended_by") or []) + [by or this_run]))
        amended[run] = new
    return {"reports": amended, "late": late}


def fleet_state(previous, histories, devices, written, run):
    """What each device of the inventory runs now, from the sites' histories.

    previous: the last state (kept for the sites whose history was not read
    in this run); histories: {site: text} read now; devices: {site: the
    site's kdx_devices}; written: the time; run: the run reading them.
    """
    sites = dict((previous or {}).get("sites", {}))
    for site in sorted(devices):
        if site not in histories:
            continue
        ends = history_ends(histories[site])
        rows = []
        for device in devices[site] or []:
            key = _key(device.get("address"), device.get("port"))
            mine = [e for e in ends if _key(e.get("address"), e.get("port")) == key]
            held = [e for e in mine if e.get("end") in HOLDS_IMAGE]
            touched = [e for e in mine if e.get("end") not in UNTOUCHED]
            row = {"address": device.get("address"), "port": device.get("port"),
                   "image": None, "image_name": None, "sha256": None, "since": None,
                   "run": None, "last": None}
            if held:
                h = held[-1]
                row.update({"image": h.get("image"),
                            "image_name": posixpath.basename(h.get("image") or ""),
                            "sha256": h.get("sha256"), "since": h.get("endTime"),
                            "run": h.get("run")})
            # A later update that reached the device and did not complete:
            # what it holds may not be that image any more.
            if touched and (not held or touched[-1] is not held[-1]):
                t = touched[-1]
                row["last"] = {"end": t.get("end"), "time": t.get("endTime"),
                               "run": t.get("run"), "cause": t.get("cause"),
                               "image_name": posixpath.basename(t.get("image") or "")}
            rows.append(row)
        sites[site] = {"read": written, "run": run, "devices": rows}
    return {"format": 1, "written": written, "sites": sites}


class FilterModule(object):
    """The kdx.firmware filters."""

    def filters(self):
        return {
            "history_ends": history_ends,
            "amend_reports": amend_reports,
            "site_histories": site_histories,
            "earlier_reports": earlier_reports,
            "json_file": json_file,
            "fleet_state": fleet_state,
        }
