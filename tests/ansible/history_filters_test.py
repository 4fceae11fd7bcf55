"""The kdx.firmware history filters against hand-written histories and
reports: an interrupted run's report put right, and the state view."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "ansible", "ansible_collections",
                                "kdx", "firmware", "plugins", "filter"))
import history  # noqa: E402  pylint: disable=wrong-import-position

SHA1 = "1" * 64
SHA2 = "2" * 64


def update(address, end, time, run=None, image="/var/lib/kdxupdt-fleet/images/fw2.bin", sha=SHA2,
           cause=None):
    """A started line and an end line, as kdxupdt-cli writes them."""
    head = {"format": 1, "id": address + time, "frontend": "cli"}
    if run:
        head["run"] = run
    started = dict(head, record="started", startTime=time, address=address, port=4000, image=image,
                   size=10)
    ended = dict(head, startTime=time, endTime=time, address=address, port=4000, image=image,
                 size=10, sha256=sha if end == "completed" else None, end=end, cause=cause,
                 seconds={"connect": 1.0, "transfer": 2.2, "write": 10.1})
    return json.dumps(started) + "\n" + json.dumps(ended) + "\n"


def report(run, rows):
    """A run's report as the role writes it when no site reported."""
    devices = [{"site": s, "address": a, "port": 4000, "image": "fw2.bin", "sha256": None,
                "end": "not attempted", "start": None, "seconds": None,
                "cause": "not run: no result from this site"} for s, a in rows]
    sites = sorted(set(s for s, _ in rows))
    return {"format": 3, "run": run, "sites": [
        {"site": s, "state": "not run", "cause": "not run: no result from this site",
         "ends": {"not attempted": sum(1 for r in rows if r[0] == s)}} for s in sites],
        "devices": devices, "ends": {"not attempted": len(rows)}}


class AmendReportsTest(unittest.TestCase):
    """A run stopped before its report is put right from the histories."""

    def test_the_stopped_runs_rows_take_the_histories_facts(self):
        r1, r2 = "20261214T010000Z", "20261214T020000Z"
        histories = {
            "site_a": update("192.0.2.10", "completed", "2026-12-14T01:00:30Z", r1)
                      + update("192.0.2.11", "aborted", "2026-12-14T01:00:31Z", r1,
                               cause="the device aborted the transfer (status 6)")
                      # An update of another run, and one of none: not R1's.
                      + update("192.0.2.12", "completed", "2026-12-14T00:00:00Z", "20261213T000000Z")
                      + update("192.0.2.13", "completed", "2026-12-14T01:00:40Z"),
            "site_b": "not json\n" + update("192.0.2.20", "completed", "2026-12-14T01:00:50Z", r1),
        }
        old = report(r1, [("site_a", "192.0.2.10"), ("site_a", "192.0.2.11"),
                          ("site_a", "192.0.2.12"), ("site_a", "192.0.2.13"),
                          ("site_a", "192.0.2.14"),
                          ("site_b", "192.0.2.20"), ("site_c", "192.0.2.30")])
        old["started"] = "2026-12-14T01:00:00Z"
        # The image R1 gave each device; .12 and .14 had it already.
        for row in old["devices"]:
            row["image_sha256"] = SHA2
        histories["site_a"] += update("192.0.2.14", "completed", "2026-12-13T23:00:00Z", sha=SHA1)
        out = history.amend_reports(histories, {r1: old}, r2, "run " + r2)
        self.assertEqual(list(out["reports"]), [r1])
        new = out["reports"][r1]
        rows = {d["address"]: d for d in new["devices"]}
        self.assertEqual(rows["192.0.2.10"], {
            "site": "site_a", "address": "192.0.2.10", "port": 4000, "image": "fw2.bin",
            "image_sha256": SHA2, "sha256": SHA2, "end": "completed", "start": "2026-12-14T01:00:30Z",
            "finished": "2026-12-14T01:00:30Z", "seconds": 13.3, "cause": None,
            "reported_by": "run " + r2})
        self.assertEqual((rows["192.0.2.11"]["end"], rows["192.0.2.11"]["cause"]),
                         ("aborted", "the device aborted the transfer (status 6)"))
        # Left out as done by R1 (it writes no record of that): its last
        # update before R1 started completed with the image R1 gave it.
        self.assertEqual((rows["192.0.2.12"]["end"], rows["192.0.2.12"]["cause"]), (
            "skipped", "already updated with this image (2026-12-14T00:00:00Z, run 20261213T000000Z)"))
        # .13 was updated while R1 ran, by no run; .14 had another image.
        for untouched in ["192.0.2.13", "192.0.2.14", "192.0.2.30"]:
            self.assertEqual(rows[untouched]["end"], "not attempted", untouched)
            self.assertNotIn("reported_by", rows[untouched])
        sites = {s["site"]: s for s in new["sites"]}
        self.assertEqual(sites["site_a"]["state"], "devices failed")
        self.assertEqual(sites["site_a"]["ends"],
                         {"completed": 1, "aborted": 1, "skipped": 1, "not attempted": 2})
        self.assertEqual(sites["site_b"]["state"], "reported later")
        self.assertEqual(sites["site_c"]["state"], "not run")
        self.assertEqual(new["ends"], {"completed": 2, "aborted": 1, "skipped": 1, "not attempted": 3})
        self.assertEqual(new["amended_by"], ["run " + r2])
        self.assertEqual(old["devices"][0]["end"], "not attempted")  # the input is kept as it was
        self.assertEqual(sorted((l["address"], l["run"], l["end"]) for l in out["late"]), [
            ("192.0.2.10", r1, "completed"), ("192.0.2.11", r1, "aborted"),
            ("192.0.2.20", r1, "completed")])
        # Put right once: a second reading finds nothing more to do.
        again = history.amend_reports(histories, {r1: new}, "20261214T030000Z")
        self.assertEqual(again, {"reports": {}, "late": []})

    def test_only_runs_named_by_the_role_and_with_a_report_are_read(self):
        with tempfile.TemporaryDirectory() as top:
            d = os.path.join(top, "reports")
            os.makedirs(os.path.join(d, "20261214T010000Z"))
            with open(os.path.join(d, "20261214T010000Z", "report.json"), "w") as f:
                json.dump({"run": "20261214T010000Z"}, f)
            # A report a history's "run": ".." would reach, and one that
            # names no run of its own.
            with open(os.path.join(top, "report.json"), "w") as f:
                json.dump({"run": ".."}, f)
            os.makedirs(os.path.join(d, "now"))
            with open(os.path.join(d, "now", "report.json"), "w") as f:
                json.dump({"run": "now"}, f)
            text = "".join(update("192.0.2.10", "completed", "t", run) for run in
                           ["20261214T010000Z", "..", "../x", "20261214T020000Z", "now"])
            self.assertEqual(sorted(history.earlier_reports({"s": text}, d, "x")),
                             ["20261214T010000Z"])
            self.assertEqual(sorted(history.earlier_reports({"s": text}, d, "20261214T010000Z")), [])


class FleetStateTest(unittest.TestCase):
    """Which unit runs which image: its last completed update, and what
    reached it since."""

    def test_each_device_shows_its_last_completed_image(self):
        text = (update("192.0.2.10", "completed", "T1", "R1", image="/i/fw1.bin", sha=SHA1)
                + update("192.0.2.10", "completed", "T2", "R2")
                + update("192.0.2.11", "completed", "T1", "R1", image="/i/fw1.bin", sha=SHA1)
                + update("192.0.2.11", "aborted", "T2", "R2", cause="aborted (status 6)")
                + update("192.0.2.11", "skipped", "T3", "R3")
                + update("192.0.2.12", "no connection", "T2", "R2", cause="refused"))
        devices = {"a": [{"address": "192.0.2.10", "port": 4000}, {"address": "192.0.2.11", "port": "4000"},
                         {"address": "192.0.2.12", "port": 4000}],
                   "b": [{"address": "192.0.2.20", "port": 4000}]}
        previous = {"sites": {"b": {"read": "T0", "run": "R0", "devices": ["kept"]},
                              "gone": {"read": "T0"}}}
        st = history.fleet_state(previous, {"a": text}, devices, "T9", "R9")
        self.assertEqual(st["sites"]["b"], previous["sites"]["b"])  # not read: kept
        self.assertEqual(st["sites"]["gone"], {"read": "T0"})
        rows = {d["address"]: d for d in st["sites"]["a"]["devices"]}
        self.assertEqual(rows["192.0.2.10"], {
            "address": "192.0.2.10", "port": 4000, "image": "/var/lib/kdxupdt-fleet/images/fw2.bin",
            "image_name": "fw2.bin", "sha256": SHA2, "since": "T2", "run": "R2", "last": None})
        self.assertEqual((rows["192.0.2.11"]["image_name"], rows["192.0.2.11"]["run"]), ("fw1.bin", "R1"))
        self.assertEqual(rows["192.0.2.11"]["last"], {"end": "aborted", "time": "T2", "run": "R2",
                                                     "cause": "aborted (status 6)",
                                                     "image_name": "fw2.bin"})
        self.assertIsNone(rows["192.0.2.12"]["image"])
        self.assertEqual(rows["192.0.2.12"]["last"]["end"], "no connection")
        self.assertEqual((st["sites"]["a"]["read"], st["sites"]["a"]["run"]), ("T9", "R9"))


if __name__ == "__main__":
    unittest.main()
