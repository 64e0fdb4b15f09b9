"""A hung adb: the sample answers after the 10 s time-out, the child is gone, other calls go on."""
import os
import time
import unittest

import test_sampler as s


class HungAdb(unittest.TestCase):
    def test_a_hung_adb_is_killed_and_reported(self):
        with s.FakeAdb() as fake:
            fake.one_app()
            fake.write("hang", "")
            with s.start_host(fake) as h:
                started = time.monotonic()
                call = h.start("native_sample", s.sample_args())
                # Nothing else waits for the hung device: both answer while it still hangs.
                deadline = time.monotonic() + 10
                while not fake.calls():
                    self.assertLess(time.monotonic(), deadline, "adb was not started")
                    time.sleep(0.05)
                self.assertIsNone(h.value("reset_sampler", {"device": "dev-1"}))
                self.assertEqual(h.value("native_sample", s.sample_args(platform="iOS")), s.note_only("ios-outside"))
                self.assertNotIn(call, [m.get("id") for _, m in h.messages])
                answer = h.answer(call, timeout=30)
                elapsed = time.monotonic() - started
                self.assertEqual(answer["value"],
                                 s.note_only("adb-timeout", "adb did not answer within 10 seconds"))
                self.assertTrue(9.5 <= elapsed < 20, elapsed)
                (hung,) = fake.calls()
                with self.assertRaises(ProcessLookupError):
                    os.kill(hung["pid"], 0)

                # Nothing was cached from the hung call: the next sample asks for the devices again.
                fake.remove("hang")
                self.assertEqual(h.value("native_sample", s.sample_args())["note"], "adb")
            self.assertEqual(s.kinds(fake.calls()), ["devices", "devices", "dumpsys", "probe"])


if __name__ == "__main__":
    unittest.main()
