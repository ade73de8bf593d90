"""Runs a probe that records frame by frame (PROBE_STEP set: it waits for a
line of standard input before each frame and prints "W seq key" after it),
so a test acts between two frames of its choice."""
import subprocess


def run_stepped(argv, env, on_frame, timeout=600, on_stop=None):
    """Drives the probe to its end; on_frame(count, seq, key, pid) runs
    after each frame written (count from 1; pid the probe's), on_stop(pid)
    when the probe says "S" (about to stop its writer). Returns (exit
    code, the probe's other output lines)."""
    probe = subprocess.Popen([str(a) for a in argv], env=dict(env, PROBE_STEP="1"), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    other = []
    count = 0

    def go_on():
        """The line the probe waits for before its next step; False once it ended."""
        try:
            probe.stdin.write("\n")
            probe.stdin.flush()
            return True
        except BrokenPipeError:
            return False
    try:
        running = go_on()
        while running:
            line = probe.stdout.readline()
            while line and not line.startswith("W ") and line != "S\n":
                other.append(line.rstrip("\n"))
                line = probe.stdout.readline()
            if not line:
                break
            if line == "S\n":
                if on_stop:
                    on_stop(probe.pid)
            else:
                words = line.split()
                count += 1
                on_frame(count, int(words[1]), words[2] == "1", probe.pid)
            running = go_on()
        rest = probe.stdout.read()
        other += rest.splitlines()
        return probe.wait(timeout=timeout), other
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()
        try:
            probe.stdin.close()
        except BrokenPipeError:
            pass  # a line the probe, ended, did not read
        probe.stdout.close()
