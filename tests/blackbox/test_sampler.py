"""The Android sampler through vantrix-host --stdio, against a fake adb (tests/fakes/adb.exe)."""
import json
import os
import shutil
import stat
import tempfile
import time
import unittest

from hostlib import FAKES, Host

# Every variable the adb search reads; a test names the ones it wants, the rest are unset.
SEARCH_VARS = ["ANDROID_HOME", "ANDROID_SDK_ROOT", "LOCALAPPDATA", "HOME", "USERPROFILE", "PATH"]

STAT_1 = "123 (e.example.app) S 1 2 3 4 5 6 7 8 9 10 100 50 0 0 20 0 1 0\n"
STAT_2 = "123 (e.example.app) S 1 2 3 4 5 6 7 8 9 10 115 60 0 0 20 0 1 0\n"
STATUS = "Name:\te.example.app\nState:\tS (sleeping)\nVmPeak:\t  300000 kB\nVmRSS:\t  204800 kB\nThreads:\t42\n"
ACTIVITY = ("ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"
            "  mResumedActivity: ActivityRecord{1a2b u0 com.example.app/.MainActivity t5}\n"
            "  topResumedActivity=ActivityRecord{1a2b u0 com.other.app/.Main t5}\n")


def gfxinfo(total, janky, percent):
    return ("Applications Graphics Acceleration Info:\n"
            "Uptime: 1 Realtime: 1\n\n** Graphics info for pid 123 [com.example.app] **\n\n"
            "Stats since: 1ns\nTotal frames rendered: %d\nJanky frames: %d (%s)\n"
            "50th percentile: 5ms\n" % (total, janky, percent))


class FakeAdb:
    """A temporary tree with the fake adb's fixture directory; install() copies the fake to a path."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vx-adb-")
        self.root = self.tmp.name
        self.data = os.path.join(self.root, "fixtures")
        os.mkdir(self.data)
        self.sdk = os.path.join(self.root, "sdk")
        self.install(os.path.join(self.sdk, "platform-tools", "adb.exe"))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def install(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(os.path.join(FAKES, "adb.exe"), path)
        os.chmod(path, stat.S_IRWXU)
        return path

    def write(self, name, data):
        with open(os.path.join(self.data, name), "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)

    def remove(self, name):
        os.remove(os.path.join(self.data, name))

    def one_app(self):
        """One device, com.example.app in the foreground, first reading."""
        self.write("devices", "List of devices attached\r\nemulator-5554\tdevice\r\n\r\n")
        self.write("activity", ACTIVITY)
        self.write("stat", STAT_1)
        self.write("status", STATUS)
        self.write("gfxinfo", gfxinfo(1000, 10, "1.00%"))

    def calls(self):
        try:
            with open(os.path.join(self.data, "calls.log")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def start_host(fake, **env):
    """A host whose search variables are exactly `env` (ANDROID_HOME defaults to the fake's sdk;
    None unsets a variable)."""
    env.setdefault("ANDROID_HOME", fake.sdk)
    chosen = {k: v for k, v in env.items() if v is not None}
    chosen["VX_FAKE_ADB_DIR"] = fake.data
    saved = dict(os.environ)
    try:
        for name in SEARCH_VARS:
            os.environ.pop(name, None)
        return Host(env=chosen)
    finally:
        os.environ.clear()
        os.environ.update(saved)


def sample_args(device="dev-1", platform="Android", model="sdk_gphone64"):
    return {"device": device, "platform": platform, "model": model, "app": "Example"}


def note_only(note, detail=""):
    return {"cpu": None, "ramMb": None, "uiFps": None, "janky": None, "note": note, "detail": detail}


ACTIVITY_QUERY = ("dumpsys activity activities | grep -m1 -E "
                  "'mResumedActivity|topResumedActivity|ResumedActivity'")
PROBE = ("p=$(pidof com.example.app); cat /proc/$p/stat; grep VmRSS /proc/$p/status; "
         "dumpsys gfxinfo com.example.app | grep -E 'Total frames rendered|Janky frames'")


def kinds(calls):
    """Each logged call as "devices", "getprop", "dumpsys" or "probe"."""
    names = []
    for call in calls:
        args = call["args"]
        if args == ["devices"]:
            names.append("devices")
        elif args[3] == "getprop ro.product.model":
            names.append("getprop")
        elif args[3] == ACTIVITY_QUERY:
            names.append("dumpsys")
        else:
            names.append("probe")
    return names


class Platforms(unittest.TestCase):
    def test_only_android_in_any_letter_case_is_sampled(self):
        with FakeAdb() as fake:
            fake.one_app()
            with start_host(fake) as h:
                call = h.start("native_sample", sample_args(platform="iOS"))
                self.assertTrue(h.raw_answer(call).endswith(
                    '"value":{"cpu":null,"ramMb":null,"uiFps":null,"janky":null,'
                    '"note":"ios-outside","detail":""}}'))
                for platform in ["ios", "web", "", "Android ", "androidx", "андроид"]:
                    self.assertEqual(h.value("native_sample", sample_args(platform=platform)),
                                     note_only("ios-outside"), platform)
                self.assertEqual(fake.calls(), [])
                for platform in ["Android", "ANDROID", "android", "aNdRoId"]:
                    sample = h.value("native_sample", sample_args(device=platform, platform=platform))
                    self.assertEqual(sample["note"], "adb", platform)


class Readings(unittest.TestCase):
    def test_first_reading_is_exact_and_runs_the_exact_commands(self):
        with FakeAdb() as fake:
            fake.one_app()
            with start_host(fake) as h:
                call = h.start("native_sample", sample_args())
                raw = h.raw_answer(call)
                self.assertTrue(raw.endswith(
                    '"value":{"cpu":null,"ramMb":200.0,"uiFps":null,"janky":null,"note":"adb",'
                    '"detail":"emulator-5554 \u00b7 com.example.app"}}'), raw)
            exe = os.path.join(fake.sdk, "platform-tools", "adb.exe")
            self.assertEqual([(c["exe"], c["args"]) for c in fake.calls()], [
                (exe, ["devices"]),
                (exe, ["-s", "emulator-5554", "shell", ACTIVITY_QUERY]),
                (exe, ["-s", "emulator-5554", "shell", PROBE]),
            ])

    def test_rates_from_two_readings_then_reset(self):
        with FakeAdb() as fake:
            fake.one_app()
            with start_host(fake) as h:
                t1_start = time.monotonic()
                h.value("native_sample", sample_args())
                t1_end = time.monotonic()
                fake.write("stat", STAT_2)  # ticks 150 -> 175
                fake.write("gfxinfo", gfxinfo(1060, 13, "1.23%"))
                time.sleep(1.0)
                t2_start = time.monotonic()
                second = h.value("native_sample", sample_args())
                t2_end = time.monotonic()
                # The two probes ended between these bounds of each other.
                shortest, longest = t2_start - t1_end, t2_end - t1_start
                self.assertEqual(second["janky"], 5.0)
                self.assertEqual(second["ramMb"], 200.0)
                self.assertTrue(25 / longest <= second["cpu"] <= 25 / shortest, second)
                self.assertTrue(60 / longest <= second["uiFps"] <= 60 / shortest, second)
                self.assertAlmostEqual(second["cpu"] / second["uiFps"], 25 / 60, places=9)

                self.assertIsNone(h.value("reset_sampler", {"device": "dev-1"}))
                self.assertIsNone(h.value("reset_sampler", {"device": "never-sampled"}))
                after_reset = h.value("native_sample", sample_args())
                self.assertEqual((after_reset["cpu"], after_reset["uiFps"], after_reset["janky"]),
                                 (None, None, None))
                self.assertEqual((after_reset["ramMb"], after_reset["note"]), (200.0, "adb"))

                # Unchanged counters: zero rates, and a janky share of 0 rather than null.
                unchanged = h.value("native_sample", sample_args())
                self.assertEqual((unchanged["cpu"], unchanged["uiFps"], unchanged["janky"]), (0.0, 0.0, 0.0))

                # The app restarted: counters went down. No frame rates, and CPU does not go negative.
                fake.write("stat", STAT_1.replace(" 100 50 ", " 1 2 "))
                fake.write("gfxinfo", gfxinfo(5, 0, "0.00%"))
                restarted = h.value("native_sample", sample_args())
                self.assertEqual((restarted["cpu"], restarted["uiFps"], restarted["janky"]), (0.0, None, None))
                # ... and the lower total became the baseline.
                fake.write("gfxinfo", gfxinfo(65, 3, "4.62%"))
                resumed = h.value("native_sample", sample_args())
                self.assertEqual(resumed["janky"], 5.0)
                self.assertGreater(resumed["uiFps"], 0)
            # reset_sampler kept the serial and package: one devices and one dumpsys call in all.
            self.assertEqual(kinds(fake.calls()), ["devices", "dumpsys"] + ["probe"] * 6)

    def test_a_reading_without_frames_or_memory_keeps_every_key(self):
        with FakeAdb() as fake:
            fake.one_app()
            fake.remove("status")
            fake.remove("gfxinfo")
            with start_host(fake) as h:
                call = h.start("native_sample", sample_args())
                self.assertTrue(h.raw_answer(call).endswith(
                    '"value":{"cpu":null,"ramMb":null,"uiFps":null,"janky":null,"note":"adb",'
                    '"detail":"emulator-5554 \u00b7 com.example.app"}}'))


class Notes(unittest.TestCase):
    def test_outcome_notes(self):
        one = "List of devices attached\nemulator-5554\tdevice\n"
        cases = [
            ("no device lines", {"devices": "List of devices attached\n\n"}, "adb-no-device"),
            ("offline and unauthorized", {"devices": "List of devices attached\nemulator-5554\toffline\n"
                                                     "R58M\tunauthorized\n"}, "adb-no-device"),
            ("three parts", {"devices": "emulator-5554\tdevice\tusb:1-1\n"}, "adb-no-device"),
            ("devices not UTF-8", {"devices": b"List of devices attached\nemu\xff\tdevice\n"}, "adb-no-device"),
            ("devices fails", {"devices": None}, "adb-no-device"),
            ("state padded with blanks", {"devices": "emulator-5554\t device \r\n"}, "adb"),
            ("first piece with / has no dot",
             {"devices": one, "activity": "  mResumedActivity: ActivityRecord{x u0 com/.Main t1} com.good.app/.Main\n"},
             "no-package"),
            ("package with a dash",
             {"devices": one, "activity": "  mResumedActivity: ActivityRecord{x u0 com.ex-ample/.Main t1}\n"},
             "no-package"),
            ("no resumed activity", {"devices": one, "activity": "ACTIVITY MANAGER\n  nothing\n"}, "no-package"),
            ("dumpsys not UTF-8", {"devices": one, "activity": b"  ResumedActivity: \xc0\xaf a.b/.M\n"}, "no-package"),
            ("the probe prints nothing", {"devices": one, "stat": None}, "not-running"),
            ("the probe prints blanks", {"devices": one, "stat": " \r\n\t\n", "status": None, "gfxinfo": None},
             "not-running"),
        ]
        with FakeAdb() as fake:
            with start_host(fake) as h:
                for n, (name, fixtures, note) in enumerate(cases):
                    fake.one_app()
                    for file, data in fixtures.items():
                        if data is None:
                            fake.remove(file)
                        else:
                            fake.write(file, data)
                    sample = h.value("native_sample", sample_args(device="case-%d" % n))
                    if note == "adb":
                        self.assertEqual(sample["detail"], "emulator-5554 \u00b7 com.example.app", name)
                    else:
                        self.assertEqual(sample, note_only(note), name)

    def test_a_closed_app_is_detected_again(self):
        with FakeAdb() as fake:
            fake.one_app()
            with start_host(fake) as h:
                self.assertEqual(h.value("native_sample", sample_args())["note"], "adb")
                fake.remove("stat")
                self.assertEqual(h.value("native_sample", sample_args()), note_only("not-running"))
                fake.write("activity", ACTIVITY.replace("com.example.app", "com.next.app"))
                fake.write("stat", STAT_1)
                self.assertEqual(h.value("native_sample", sample_args())["detail"],
                                 "emulator-5554 \u00b7 com.next.app")
            self.assertEqual(kinds(fake.calls()), ["devices", "dumpsys", "probe", "probe", "dumpsys", "probe"])


class Devices(unittest.TestCase):
    def test_the_device_whose_model_occurs_in_the_pages_model(self):
        with FakeAdb() as fake:
            fake.one_app()
            fake.write("devices", "List of devices attached\nA\tdevice\nB\tdevice\n")
            fake.write("model-A", "Pixel\r\n")
            fake.write("model-B", "Pixel 7\r\n")
            with start_host(fake) as h:
                def serial(device, model):
                    sample = h.value("native_sample", sample_args(device=device, model=model))
                    return sample["detail"].split(" \u00b7 ")[0]

                self.assertEqual(serial("d1", "Pixel 7"), "A")   # "Pixel" occurs within "Pixel 7"
                self.assertEqual(serial("d2", "Nexus"), "A")     # none matches: the first listed
                self.assertEqual(serial("d3", "Pix"), "A")       # the page's model within the device's: no
                fake.write("model-A", " \r\n")
                self.assertEqual(serial("d4", "Pixel 7"), "B")   # an empty model matches nothing
                fake.remove("model-A")
                self.assertEqual(serial("d5", "Pixel 7 Pro"), "B")  # a failed getprop matches nothing
                # Chosen serials stay with their device text.
                fake.write("devices", "List of devices attached\nC\tdevice\n")
                self.assertEqual(serial("d1", "Pixel 7"), "A")
                self.assertEqual(serial("d6", "Pixel 7"), "C")
            self.assertEqual(kinds(fake.calls()).count("devices"), 6)


class AdbSearch(unittest.TestCase):
    def test_search_order(self):
        home = ["Library/Android/sdk/platform-tools", "Android/Sdk/platform-tools",
                "AppData/Local/Android/Sdk/platform-tools"]
        # (name, files to create under the tree, env in tree-relative paths, expected adb or None)
        cases = [
            ("ANDROID_HOME first", ["h/platform-tools/adb.exe", "r/platform-tools/adb.exe"],
             {"ANDROID_HOME": "h", "ANDROID_SDK_ROOT": "r"}, "h/platform-tools/adb.exe"),
            ("then ANDROID_SDK_ROOT", ["r/platform-tools/adb.exe", "l/Android/Sdk/platform-tools/adb.exe"],
             {"ANDROID_HOME": "h", "ANDROID_SDK_ROOT": "r", "LOCALAPPDATA": "l"}, "r/platform-tools/adb.exe"),
            ("then LOCALAPPDATA", ["l/Android/Sdk/platform-tools/adb.exe"] + ["u/%s/adb.exe" % d for d in home],
             {"LOCALAPPDATA": "l", "HOME": "u"}, "l/Android/Sdk/platform-tools/adb.exe"),
            ("home: Library first", ["u/%s/adb.exe" % d for d in home], {"HOME": "u"}, "u/%s/adb.exe" % home[0]),
            ("home: then Android/Sdk", ["u/%s/adb.exe" % d for d in home[1:]], {"HOME": "u"},
             "u/%s/adb.exe" % home[1]),
            ("home: then AppData", ["u/%s/adb.exe" % home[2], "p1/adb.exe"], {"HOME": "u", "PATH": "p1"},
             "u/%s/adb.exe" % home[2]),
            ("USERPROFILE when HOME is unset", ["w/%s/adb.exe" % home[1]], {"USERPROFILE": "w"},
             "w/%s/adb.exe" % home[1]),
            ("not USERPROFILE when HOME is set", ["w/%s/adb.exe" % home[1]], {"HOME": "u", "USERPROFILE": "w"},
             None),
            ("a directory is no file", ["h/platform-tools/adb.exe/", "r/platform-tools/adb.exe"],
             {"ANDROID_HOME": "h", "ANDROID_SDK_ROOT": "r"}, "r/platform-tools/adb.exe"),
            ("PATH in order, absolute entries only", ["p2/adb.exe", "p3/adb.exe"],
             {"PATH": ":rel:p1:p2:p3"}, "p2/adb.exe"),
            ("no candidate", [], {"ANDROID_HOME": "h", "HOME": "u", "PATH": "p1:p2"}, None),
        ]
        for name, files, env, expected in cases:
            with self.subTest(name), FakeAdb() as fake:
                for file in files:
                    if file.endswith("/"):
                        os.makedirs(fake.path(file))
                    else:
                        fake.install(fake.path(file))
                tree_env = {k: ":".join(fake.path(p) if p and p != "rel" else p for p in v.split(":"))
                            for k, v in env.items()}
                tree_env.setdefault("ANDROID_HOME", None)
                fake.one_app()
                with start_host(fake, **tree_env) as h:
                    # The relative PATH entries name folders of the host's working directory.
                    fake.install(os.path.join(h.appdata, "rel", "adb.exe"))
                    fake.install(os.path.join(h.appdata, "adb.exe"))
                    sample = h.value("native_sample", sample_args())
                if expected is None:
                    self.assertEqual(sample, note_only("adb-missing"))
                    self.assertEqual(fake.calls(), [])
                else:
                    self.assertEqual(sample["note"], "adb")
                    self.assertEqual({c["exe"] for c in fake.calls()}, {fake.path(expected)})

    def test_the_search_runs_once_per_process(self):
        with FakeAdb() as fake:
            fake.one_app()
            late = fake.path("late")
            with start_host(fake, ANDROID_HOME=late) as h:
                self.assertEqual(h.value("native_sample", sample_args()), note_only("adb-missing"))
                fake.install(os.path.join(late, "platform-tools", "adb.exe"))
                self.assertEqual(h.value("native_sample", sample_args()), note_only("adb-missing"))
            self.assertEqual(fake.calls(), [])

            fake.install(fake.path("second", "platform-tools", "adb.exe"))
            with start_host(fake, ANDROID_SDK_ROOT=fake.path("second")) as h:
                self.assertEqual(h.value("native_sample", sample_args())["note"], "adb")
                # A found path stays the path: no new search finds the second one.
                os.remove(os.path.join(fake.sdk, "platform-tools", "adb.exe"))
                self.assertEqual(h.value("native_sample", sample_args(device="other")), note_only("adb-no-device"))

    def test_a_file_that_cannot_run_is_still_the_adb(self):
        with FakeAdb() as fake:
            fake.one_app()
            os.chmod(os.path.join(fake.sdk, "platform-tools", "adb.exe"), 0o644)
            with start_host(fake, ANDROID_SDK_ROOT=fake.path("second")) as h:
                fake.install(fake.path("second", "platform-tools", "adb.exe"))
                self.assertEqual(h.value("native_sample", sample_args()), note_only("adb-no-device"))
            self.assertEqual(fake.calls(), [])


if __name__ == "__main__":
    unittest.main()
