"""report: turns the bench's raw records into figures and the results file.

round_figures() derives one round's figures from the records of its runs;
render() makes the Markdown text of medians, ranges and ratios against the
targets; write_results() rewrites the results file above its analysis
section, which is written by hand and kept.
"""
import datetime
import os
import platform
import statistics
import subprocess

TICKS_PER_MS = 10_000  # FILETIME ticks are 100 ns
MIB = 1 << 20
ANALYSIS_MARKER = "<!-- Everything below is written by hand; make bench keeps it when it rewrites the figures above. -->"

# The targets the launcher is measured against.
UNPACK_RATIO_LIMIT = 1.10
FRESH_RATIO_LIMIT = 1.25
CLEANUP_RATIO_LIMIT = 1.20
FRESH_JOB_RATIO_LIMIT = 1.10
# The overlap of decoding and writing goes into the launcher only if its
# unpack phase comes to at most this share of the single-threaded floor.
OVERLAP_RATIO_LIMIT = 0.80
RELAUNCH_EXCESS_LIMIT_MS = 50
MEMORY_ALLOWANCE_BYTES = 4 * MIB
# Rows of the system-call table taken from each side.
SYSCALL_ROWS = 12


def ms(ticks):
    return ticks / TICKS_PER_MS


def round_figures(one):
    """Figures of one round: times in ms, memory in bytes, ratios."""
    launcher, bare, small = one["launcher"], one["bare"], one["small"]
    decode, unpack, remove, native = one["decode"], one["unpack"], one["remove"], one["native"]
    job, overlap = one["job"], one["overlap"]
    launcher_remove, synced_floor_remove = one["launcher_remove"], one["synced_floor_remove"]
    f = {}
    f["fresh_start"] = ms(launcher["run_exited"] - launcher["run_created"])
    f["fresh_start_wall"] = launcher["run_wall_us"] / 1000
    f["unpack"] = ms(launcher["copy_created"] - launcher["run_created"])
    f["relaunch"] = ms(launcher["copy_run_code"] - launcher["copy_created"])
    f["copy_exit"] = ms(launcher["copy_exited"] - launcher["copy_run_code"])
    f["cleanup"] = ms(launcher["run_exited"] - launcher["copy_exited"])
    f["launcher_peak"] = max(launcher["run_polled_peak_working_set"],
                             launcher.get("launcher_at_run_code_peak_working_set", 0))
    f["launcher_private"] = max(launcher["run_polled_peak_pagefile"], launcher.get("launcher_at_run_code_pagefile", 0))
    f["copy_peak"] = launcher["copy_peak_working_set"]
    f["copy_private"] = launcher["copy_pagefile"]
    f["bare_start"] = ms(bare["bare_entry"] - bare["bare_created"])
    f["bare_exit"] = ms(bare["run_exited"] - bare["bare_entry"])
    f["bare_peak"] = bare["bare_peak_working_set"]
    f["small_start"] = ms(small["bare_entry"] - small["bare_created"])
    f["small_peak"] = small["bare_peak_working_set"]
    f["floor_decode"] = ms(decode["run_exited"] - decode["run_created"])
    f["floor_decode_inner"] = ms(decode["floor_done"] - decode["floor_entry"])
    f["floor_decode_peak"] = max(decode["run_polled_peak_working_set"], decode["floor_peak_working_set"])
    f["floor_unpack"] = ms(unpack["run_exited"] - unpack["run_created"])
    f["floor_unpack_inner"] = ms(unpack["floor_done"] - unpack["floor_entry"])
    f["floor_unpack_peak"] = max(unpack["run_polled_peak_working_set"], unpack["floor_peak_working_set"])
    f["floor_remove"] = ms(remove["run_exited"] - remove["run_created"])
    f["floor_remove_inner"] = ms(remove["floor_done"] - remove["floor_entry"])
    f["floor_job"] = ms(job["run_exited"] - job["run_created"])
    f["floor_job_write"] = ms(job["floor_written"] - job["floor_entry"])
    f["floor_job_remove"] = ms(job["floor_done"] - job["floor_written"])
    f["floor_overlap"] = ms(overlap["run_exited"] - overlap["run_created"])
    f["floor_overlap_peak"] = max(overlap["run_polled_peak_working_set"], overlap["floor_peak_working_set"])
    f["launcher_remove_inner"] = ms(launcher_remove["floor_done"] - launcher_remove["floor_entry"])
    f["synced_floor_remove_inner"] = ms(synced_floor_remove["floor_done"] - synced_floor_remove["floor_entry"])
    f["tar"] = native["tar_seconds"] * 1000
    f["rm"] = native["rm_seconds"] * 1000
    f["native_job"] = f["tar"] + f["rm"]
    # Ratios and differences within the round.
    f["unpack_ratio"] = f["unpack"] / f["floor_unpack"]
    f["fresh_ratio"] = f["fresh_start"] / f["floor_unpack"]
    f["relaunch_excess"] = f["relaunch"] - f["bare_start"]
    f["unpack_vs_tar"] = f["unpack"] / f["tar"]
    f["floor_vs_tar"] = f["floor_unpack"] / f["tar"]
    f["write_share"] = f["floor_unpack"] / f["floor_decode"]
    f["cleanup_vs_floor"] = f["cleanup"] / f["floor_remove"]
    f["fresh_vs_job"] = f["fresh_start"] / f["floor_job"]
    f["fresh_vs_native_job"] = f["fresh_start"] / f["native_job"]
    f["job_vs_native_job"] = f["floor_job"] / f["native_job"]
    f["overlap_ratio"] = f["floor_overlap"] / f["floor_unpack"]
    f["removal_vs_floor"] = f["launcher_remove_inner"] / f["synced_floor_remove_inner"]
    f["launcher_over_small"] = f["launcher_peak"] - f["small_peak"]
    return f


def summary(rounds, key):
    values = [r[key] for r in rounds]
    return statistics.median(values), min(values), max(values)


def fmt_ms(value):
    return f"{value:,.0f} ms"


def fmt_mib(value):
    return f"{value / MIB:,.1f} MiB"


def fmt_ratio(value):
    return f"{value:.2f}"


def command_output(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "unknown"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    memory = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                memory = int(line.split()[1]) * 1024
    return [
        ("CPU", f"{model}, {os.cpu_count()} cores"),
        ("RAM", f"{memory / (1 << 30):.1f} GiB"),
        ("Kernel", platform.release()),
        ("Wine", command_output(["wine", "--version"])),
        ("zstd (native)", command_output(["zstd", "--version"])),
        ("tar", command_output(["tar", "--version"])),
    ]


def row(cells):
    """A table row; a '|' inside a cell is escaped where the cell is made."""
    return "| " + " | ".join(cells) + " |"


def table(header, rows):
    lines = [row(header), row(["---"] * len(header))]
    lines += [row(r) for r in rows]
    return "\n".join(lines)


def render(rounds, c):
    def med(key, form):
        m, lo, hi = summary(rounds, key)
        return [form(m), f"{form(lo)} – {form(hi)}"]

    window = c["payload"]["window"]
    memory_limit = window + MEMORY_ALLOWANCE_BYTES
    unpack_ratio = summary(rounds, "unpack_ratio")[0]
    fresh_ratio = summary(rounds, "fresh_ratio")[0]
    cleanup_ratio = summary(rounds, "cleanup_vs_floor")[0]
    removal_ratio = summary(rounds, "removal_vs_floor")[0]
    fresh_job_ratio = summary(rounds, "fresh_vs_job")[0]
    overlap_ratio = summary(rounds, "overlap_ratio")[0]
    excess = summary(rounds, "relaunch_excess")[0]
    peak = summary(rounds, "launcher_peak")[0]
    private = summary(rounds, "launcher_private")[0]
    met = lambda ok: "yes" if ok else "**no**"  # noqa: E731

    when = datetime.datetime.fromtimestamp(c["began"], datetime.timezone.utc)
    tree, pack, peer = c["tree"], c["pack"], c["peer"]
    stream = tree["stream_bytes"]
    out = []
    out.append("# Ombrix start-up benchmark")
    out.append("")
    out.append("Made by `make bench` (bench/run-bench); figures are medians of the measured rounds, each "
               "round running every subject once, and every ratio is taken within one round before its median. "
               "Times are from the Wine server's process creation and exit stamps unless noted.")
    out.append("")
    scaled = "" if c["scale"] == 1 else f" (scaled down to {c['scale']} — not the reference size)"
    facts = machine() + [
        ("Date", when.strftime("%Y-%m-%d %H:%M UTC")),
        ("Command", f"`{c['command']}`"),
        ("Rounds", f"{c['runs']} measured after 1 warm-up; whole run {c['seconds'] / 60:.1f} min"),
        ("Load average (1 min)", f"{c['load_before'][0]:.2f} before, {c['load_after'][0]:.2f} after — "
                                 "other people's jobs share the 2 cores, so figures were taken under load "
                                 "whenever these are above 0"),
        ("Tree", f"{tree['entries']:,} entries{scaled}, {tree['content_bytes']:,} bytes "
                 f"(archive stream {stream:,}); first entry {tree['first_entry_bytes']:,} bytes; "
                 f"{tree['empty_files']} empty files; names {tree['min_name_units']}–{tree['max_name_units']} "
                 f"units, up to {tree['max_separators']} separators"),
        ("Payload", f"{pack['payload_bytes']:,} bytes ({stream / pack['payload_bytes']:.2f}:1), level "
                    f"{c['level']}, window {window:,} bytes; launcher {c['sizes']['app']:,} bytes"),
    ]
    out.append(table(["", ""], [[k, v] for k, v in facts]))
    out.append("")

    out.append("## Targets")
    out.append("")
    out.append(table(["Target", "Measured (median)", "Limit", "Met"], [
        ["Unpack phase / Wine decode-and-write floor", fmt_ratio(unpack_ratio), f"≤ {UNPACK_RATIO_LIMIT:.2f}",
         met(unpack_ratio <= UNPACK_RATIO_LIMIT)],
        ["Whole fresh start / Wine decode-and-write floor", fmt_ratio(fresh_ratio), f"≤ {FRESH_RATIO_LIMIT:.2f}",
         met(fresh_ratio <= FRESH_RATIO_LIMIT)],
        ["Cleanup / Wine removal floor", fmt_ratio(cleanup_ratio), f"≤ {CLEANUP_RATIO_LIMIT:.2f}",
         met(cleanup_ratio <= CLEANUP_RATIO_LIMIT)],
        ["… the launcher's removal alone / removal floor, same tree once on disk (calls only)",
         fmt_ratio(removal_ratio), f"≤ {CLEANUP_RATIO_LIMIT:.2f}", met(removal_ratio <= CLEANUP_RATIO_LIMIT)],
        ["Whole fresh start / Wine floor of the whole job (decode, write, remove; one thread)",
         fmt_ratio(fresh_job_ratio), f"≤ {FRESH_JOB_RATIO_LIMIT:.2f}", met(fresh_job_ratio <= FRESH_JOB_RATIO_LIMIT)],
        ["Overlap experiment (decode and write on two threads) / decode-and-write floor; lands in the "
         "launcher only if met", fmt_ratio(overlap_ratio), f"≤ {OVERLAP_RATIO_LIMIT:.2f}",
         met(overlap_ratio <= OVERLAP_RATIO_LIMIT)],
        ["Relaunched copy to run_code, minus a bare start of the same size", fmt_ms(excess),
         f"≤ {RELAUNCH_EXCESS_LIMIT_MS} ms", met(excess <= RELAUNCH_EXCESS_LIMIT_MS)],
        ["Fresh launcher's peak working set", fmt_mib(peak),
         f"≤ {fmt_mib(memory_limit)} (window {fmt_mib(window)} + 4 MiB)", met(peak <= memory_limit)],
        ["… its private bytes alone (highest seen), for comparison", fmt_mib(private),
         f"≤ {fmt_mib(memory_limit)}", met(private <= memory_limit)],
    ]))
    out.append("")

    out.append("## Time")
    out.append("")
    out.append(table(["Figure", "Median", "Range"], [
        ["Fresh start, launcher process created → exited"] + med("fresh_start", fmt_ms),
        ["… as the harness's clock saw it (CreateProcess → wait returned)"] + med("fresh_start_wall", fmt_ms),
        ["… unpack: launcher created → relaunched copy created"] + med("unpack", fmt_ms),
        ["… relaunch: copy created → run_code entered"] + med("relaunch", fmt_ms),
        ["… copy's end: run_code entered → copy exited"] + med("copy_exit", fmt_ms),
        ["… cleanup: copy exited → launcher exited (directory removal)"] + med("cleanup", fmt_ms),
        ["Bare executable of the launcher's size: created → entry"] + med("bare_start", fmt_ms),
        ["Bare executable of the launcher's size: entry → exited"] + med("bare_exit", fmt_ms),
        ["Minimal bare executable: created → entry"] + med("small_start", fmt_ms),
        ["Floor, Wine decode only (launcher's reader and walk, no files): created → exited"]
        + med("floor_decode", fmt_ms),
        ["… of which decoding (entry → done)"] + med("floor_decode_inner", fmt_ms),
        ["Floor, Wine decode and write the same files, same chunks: created → exited"]
        + med("floor_unpack", fmt_ms),
        ["… of which decoding and writing (entry → done)"] + med("floor_unpack_inner", fmt_ms),
        ["Floor, Wine removal of the unpacked tree (FindFirstFileExW, DeleteFileW, RemoveDirectoryW): "
         "created → exited"] + med("floor_remove", fmt_ms),
        ["… of which removing (entry → done)"] + med("floor_remove_inner", fmt_ms),
        ["Floor, Wine whole job on one thread (decode, write, then remove the same files): created → exited"]
        + med("floor_job", fmt_ms),
        ["… of which decoding and writing"] + med("floor_job_write", fmt_ms),
        ["… of which removing"] + med("floor_job_remove", fmt_ms),
        ["Overlap experiment, Wine decode and write on two threads through a 32-chunk queue: created → exited"]
        + med("floor_overlap", fmt_ms),
        ["The launcher's removal alone (one attempt of remove_directory_tree) on a copy of the tree once on "
         "disk: the call"] + med("launcher_remove_inner", fmt_ms),
        ["… the removal floor on an equal copy: the call"] + med("synced_floor_remove_inner", fmt_ms),
        ["Native `tar -x --zstd` of the same tree"] + med("tar", fmt_ms),
        ["Native `rm -rf` of the extracted tree"] + med("rm", fmt_ms),
        ["Native peer of the whole job: `tar -x --zstd`, then `rm -rf`"] + med("native_job", fmt_ms),
    ]))
    out.append("")
    out.append(table(["Ratio (within each round)", "Median", "Range"], [
        ["Unpack phase / Wine decode-and-write floor"] + med("unpack_ratio", fmt_ratio),
        ["Fresh start / Wine decode-and-write floor"] + med("fresh_ratio", fmt_ratio),
        ["Unpack phase / native tar"] + med("unpack_vs_tar", fmt_ratio),
        ["Wine decode-and-write floor / native tar"] + med("floor_vs_tar", fmt_ratio),
        ["Wine decode-and-write floor / decode-only floor"] + med("write_share", fmt_ratio),
        ["Launcher's cleanup / Wine removal floor"] + med("cleanup_vs_floor", fmt_ratio),
        ["Fresh start / Wine floor of the whole job"] + med("fresh_vs_job", fmt_ratio),
        ["Fresh start / native `tar -x` then `rm -rf`"] + med("fresh_vs_native_job", fmt_ratio),
        ["Wine floor of the whole job / native `tar -x` then `rm -rf`"] + med("job_vs_native_job", fmt_ratio),
        ["Overlap experiment / decode-and-write floor"] + med("overlap_ratio", fmt_ratio),
        ["Launcher's removal alone / removal floor, same tree once on disk (calls only)"]
        + med("removal_vs_floor", fmt_ratio),
        ["Copy to run_code minus bare same-size start"] + med("relaunch_excess", fmt_ms),
    ]))
    out.append("")

    out.append("## Memory")
    out.append("")
    out.append("Peak working set is what GetProcessMemoryInfo reports; under Wine it is the Unix process's "
               "peak resident set (VmHWM), which includes Wine's own libraries and every page of the "
               "executable that was touched or read in. Private bytes are the resident anonymous memory at "
               "the moment of reading (Wine keeps no peak of it), sampled every 10 ms and at run_code.")
    out.append("")
    out.append(table(["Figure", "Median", "Range"], [
        ["Fresh launcher, peak working set"] + med("launcher_peak", fmt_mib),
        ["Fresh launcher, private bytes (highest seen)"] + med("launcher_private", fmt_mib),
        ["Relaunched copy at run_code, peak working set"] + med("copy_peak", fmt_mib),
        ["Relaunched copy at run_code, private bytes"] + med("copy_private", fmt_mib),
        ["Bare executable of the launcher's size, peak working set"] + med("bare_peak", fmt_mib),
        ["Minimal bare executable, peak working set"] + med("small_peak", fmt_mib),
        ["Wine decode-and-write floor, peak working set"] + med("floor_unpack_peak", fmt_mib),
        ["Overlap experiment, peak working set"] + med("floor_overlap_peak", fmt_mib),
        ["Fresh launcher's peak beyond Wine's own share (minus the minimal bare executable's peak)"]
        + med("launcher_over_small", fmt_mib),
    ]))
    out.append("")

    out.append("## Packing")
    out.append("")
    out.append(table(["Tool", "Wall time", "Processor time", "Output bytes", "Ratio"], [
        [f"ombrix-pack --level {c['level']} --window-log {c['window_log']} (payload; all cores)",
         f"{pack['seconds']:.1f} s", f"{pack['cpu_seconds']:.1f} s", f"{pack['payload_bytes']:,}",
         f"{stream / pack['payload_bytes']:.2f}:1"],
        [f"tar c \\| zstd -{c['level']} --long={c['window_log']} -T0 (tar format, not the same archive)",
         f"{peer['seconds']:.1f} s", f"{peer['cpu_seconds']:.1f} s", f"{peer['bytes']:,}",
         f"{tree['content_bytes'] / peer['bytes']:.2f}:1"],
    ]))
    out.append("")
    out.append(f"One run each (compression at this level takes minutes). ombrix-pack's time includes writing the "
               f"executable, which alone took {pack['write_seconds']:.1f} s for the bare executable around the "
               f"same payload. tar's archive holds 512-byte headers and padding instead of the launcher's entry "
               f"format, so its ratio is over the tree's file bytes ({tree['content_bytes']:,}), the payload's "
               f"over the archive stream.")
    out.append("")
    sections = c["sections"]
    describe = lambda offset: (  # noqa: E731
        "unknown" if offset is None else
        f"{offset:#x}, {'a' if offset % 4096 == 0 else 'not a'} multiple of 4096: Wine "
        f"{'maps it from the file' if offset % 4096 == 0 else 'reads it whole into private memory at load'}")
    out.append(f"File offset of the payload's section (.payload): launcher {describe(sections['app'])}; "
               f"bare executable {describe(sections['bare'])}.")
    out.append("")
    if c["syscalls"]:
        launcher = c["syscalls"].get("launcher", {})
        server = c["syscalls"].get("server", {})
        top = sorted(launcher, key=lambda k: -launcher[k][0])[:SYSCALL_ROWS]
        top += [k for k in sorted(server, key=lambda k: -server[k][0])[:SYSCALL_ROWS] if k not in top]
        cell = lambda table_, key: (  # noqa: E731
            [f"{table_[key][0]:,}", f"{table_[key][1]:,.0f}"] if key in table_ else ["", ""])
        out.append("## System calls of one fresh start")
        out.append("")
        out.append("`perf trace -s` over one more fresh start: the launcher's two processes (all their threads), "
                   "and the Wine server, which opens, creates and deletes files for them. Times are the "
                   "calls' own durations, blocking included.")
        out.append("")
        rows = [[k] + cell(launcher, k) + cell(server, k) for k in top]
        rows.append(["all"] + [f"{sum(v[0] for v in launcher.values()):,}",
                               f"{sum(v[1] for v in launcher.values()):,.0f}"]
                    + ([f"{sum(v[0] for v in server.values()):,}", f"{sum(v[1] for v in server.values()):,.0f}"]
                       if server else ["", ""]))
        out.append(table(["System call", "Launcher + copy: calls", "ms", "Wine server: calls", "ms"], rows))
        out.append("")
    return "\n".join(out)


def write_results(path, text):
    """Rewrites path with text, keeping the hand-written part below the marker."""
    kept = ANALYSIS_MARKER + "\n\n## Analysis\n"
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        at = old.find(ANALYSIS_MARKER)
        if at >= 0:
            kept = old[at:]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write(text.rstrip("\n") + "\n\n" + kept)
