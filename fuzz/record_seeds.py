#!/usr/bin/env python3
"""Records the seeds that come from a real Muxdesk session: chassis-sim (with its trace) serves
muxctl's scan, compose with programming, and previous; the files the session wrote and the frames
it exchanged become the seeds of the targets that read them.
  fuzz/record_seeds.py BIN_DIR CORPUS_DIR
Every run is bounded in time; nothing leaves 127.0.0.1."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
# The link target's command table (fuzz_link_reply.cpp), by code.
LINK_COMMANDS = [0x10, 0x21, 0x83, 0x84, 0x20, 0x22, 0x81, 0x11]
PLAN = {"compose": {"groups": {
    "CA1": [{"input": 1, "program": "0x0501", "main_audio": "eng"}, {"input": 2, "program": "0x0205"}],
    "CA2": [{"input": 1, "program": "0x0502"}],
    "FTA": [{"input": 1, "program": "0x0503"}, {"input": 1, "program": "0x0507"}, {"input": 2, "program": "0x0204"}]},
    "output": {"exclusion": {"input": 1, "program": "0x0501"}}}}


def put(corpus, target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def frame(entry):
    payload = bytes.fromhex(entry.get("payload", ""))
    head = bytearray(12)
    head[0:4] = (0xE25AA5E4).to_bytes(4, "little")
    head[4] = entry["command"]
    head[5] = entry["sub"] if entry["dir"] == "in" else entry["result"]
    head[6:8] = (entry["length"] & 0xFFFF).to_bytes(2, "little")
    head[8:12] = entry["tag"].to_bytes(4, "little")
    return bytes(head) + payload


def pieces(data, size):
    out = bytearray()
    for at in range(0, len(data), size):
        chunk = data[at:at + size]
        out += len(chunk).to_bytes(2, "little") + chunk
    return bytes(out)


def main():
    bin_dir, corpus = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    work = pathlib.Path(tempfile.mkdtemp(prefix="orv-seeds-"))
    trace = work / "trace.jsonl"
    sim = subprocess.Popen([str(bin_dir / "chassis-sim"), "--listen", "127.0.0.1:0", "--config",
                            str(SOURCE / "tests/fixtures/compose-chassis.json"), "--trace", str(trace)],
                           stdout=subprocess.PIPE, text=True)
    try:
        port = sim.stdout.readline().strip().rsplit(":", 1)[1]
        env = dict(os.environ, MUXCTL_PASSWORD="orv", XDG_CONFIG_HOME=str(work / "config"))
        plan = work / "plan.json"
        plan.write_text(json.dumps(PLAN))

        def muxctl(*args):
            command, rest = args[0], list(args[1:])
            run = subprocess.run([str(bin_dir / "muxctl"), command, "127.0.0.1", port, "1", "operator",
                                  "--data", str(work / "data")] + rest,
                                 env=env, capture_output=True, text=True, timeout=300)
            print("muxctl", command, "->", run.returncode, run.stderr[-400:] if run.returncode else "",
                  file=sys.stderr)
            return run

        muxctl("scan", "--inputs", "1,2", "--on-bad-sdt", "continue")
        muxctl("compose", str(plan), "--tick-ms", "20", "--settle-ms", "5", "--yes", "--program")
        muxctl("previous")
    finally:
        sim.terminate()
        sim.wait(timeout=30)

    data = work / "data"
    for tpsi in sorted(data.rglob("*.tpsi")):
        if "Stream_in" in tpsi.parts:
            put(corpus, "fuzz_stored_table", tpsi.parent.name + "_" + tpsi.stem, tpsi.read_bytes())
    for record in sorted(data.rglob("ScanRecord.ini")):
        channels = sorted(record.parent.rglob("StreamInfo.ini"))
        for info in channels:
            put(corpus, "fuzz_scan_record", "record_" + info.parent.name,
                record.read_bytes() + b"\0" + info.read_bytes())
        put(corpus, "fuzz_scan_record", "record_alone", record.read_bytes())
    for model in sorted(data.rglob("OutputModel.json"))[:1]:
        put(corpus, "fuzz_output_model", "archive", model.read_bytes())
    put(corpus, "fuzz_plan", "plan", plan.read_bytes())

    lines = [json.loads(line) for line in trace.read_text().splitlines() if line.strip()]
    frames = [entry for entry in lines if "command" in entry]
    wire = bytearray()
    replies = {}
    for entry in frames:
        if entry["dir"] == "in" and entry["command"] not in (0x10, 0x11) and "masked" not in entry:
            wire += frame(entry)
        if entry["dir"] == "out" and entry["command"] in LINK_COMMANDS:
            replies.setdefault(entry["command"], []).append(entry)
    # The harness logs in; the recorded requests follow (their login went with its challenge).
    put(corpus, "fuzz_chassis_request", "muxdesk_session", bytes([0x02]) + bytes(wire[:60000]))
    for command, entries in replies.items():
        index = LINK_COMMANDS.index(command)
        for k, entry in enumerate(entries[:2]):
            reply = frame(entry)
            sub = entries[k].get("result", 0)
            put(corpus, "fuzz_link_reply", "muxdesk_%02x_%d" % (command, k),
                bytes([index << 1, sub]) + pieces(reply, len(reply)))
            if command == 0x84:
                continue  # Setbench never reads the table block
            setbench = bytearray(reply)
            setbench[8:12] = bytes(4)  # the first request of a Setbench link carries sequence 0
            put(corpus, "fuzz_link_reply", "setbench_%02x_%d" % (command, k),
                bytes([(index << 1) | 1, sub]) + pieces(bytes(setbench), len(setbench)))
        if command == 0x84:
            reply = frame(entries[0])
            put(corpus, "fuzz_link_reply", "muxdesk_84_split", bytes([(index << 1) | 0x10, 0]) + pieces(reply, 4096))
            # At the first login the module holds no output yet; the last read follows the programming.
            put(corpus, "fuzz_table_block", "read_back_empty", reply[12:])
            put(corpus, "fuzz_table_block", "read_back_programmed", frame(entries[-1])[12:])
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
