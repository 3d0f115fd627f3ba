#!/usr/bin/python3
"""Validates bootsim's reports against platform/report/report.schema.json (JSON Schema 2020-12).

    validate_reports.py SCHEMA BOOTSIM SAMPLES WORK [IMAGES]

- the schema itself, against the draft's meta-schema;
- every report the scenario tests kept in SAMPLES (tests/scenario/report_samples.h): a document
  as it is, the report of one boot as the boot of a document;
- the report of every board of `bootsim --list-boards`, one boot and three, as --json prints it
  and as --export writes report.json, with the modules and, when IMAGES holds the images, with
  the images too;
- that the schema is tight: a report with a required key gone, a key of the wrong type or a key
  it does not know is refused.
Prints each failure and a closing count; exits 1 when any report does not validate.
"""
import copy
import json
import multiprocessing
import os
import shutil
import subprocess
import sys

import jsonschema


SCHEMA = None


def load_schema(path):
    global SCHEMA
    with open(path) as f:
        SCHEMA = jsonschema.Draft202012Validator(json.load(f))


def errors_of(document):
    errors = sorted(SCHEMA.iter_errors(document), key=lambda e: list(e.absolute_path))
    return ["at /" + "/".join(str(p) for p in e.absolute_path) + ": " + e.message[:300] for e in errors[:5]]


def document_of(report):
    return report if "boots" in report else {"schema_version": 1, "boots": [report]}


def check_file(path):
    with open(path) as f:
        return path, errors_of(document_of(json.load(f)))


def main(argv):
    schema_path, bootsim, samples, work = argv[1:5]
    images = argv[5] if len(argv) > 5 else ""
    with open(schema_path) as f:
        jsonschema.Draft202012Validator.check_schema(json.load(f))
    load_schema(schema_path)
    passed, failed = 0, 0

    def report(name, errors, valid=True):
        nonlocal passed, failed
        if (not errors) == valid:
            passed += 1
            return
        failed += 1
        if valid:
            for e in errors:
                print(f"FAIL {name}: {e}")
        else:
            print(f"FAIL {name}: the schema accepts a report it should refuse")

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    boards = subprocess.run([bootsim, "--list-boards"], capture_output=True, text=True, check=True).stdout.split("\n")
    boards = [line.split()[0] for line in boards if line.strip()]
    modes = [[]] + ([["--images", images]] if images and os.path.isfile(os.path.join(images, "BoardPlatformDxe.efi")) else [])
    default = None
    env = {k: v for k, v in os.environ.items() if k != "DXE_DRIVER_KIND"}
    files = []
    for mode in modes:
        for board in boards:
            for boots in ("1", "3"):
                name = f"{board}{' --images' if mode else ''} --boots {boots}"
                args = [bootsim, "--board", board, "--boots", boots] + mode
                out = subprocess.run(args + ["--json"], capture_output=True, text=True, env=env).stdout
                try:
                    document = json.loads(out)
                except json.JSONDecodeError:
                    failed += 1
                    print(f"FAIL {name}: --json printed no JSON")
                    continue
                if default is None and board == "default" and boots == "1":
                    default = document
                export = os.path.join(work, f"export-{len(files)}")
                subprocess.run(args + ["--export", export], capture_output=True, env=env)
                exported = os.path.join(export, "report.json")
                with open(exported) as f:
                    if json.load(f) != document:
                        failed += 1
                        print(f"FAIL {name}: report.json is not the report --json prints")
                files.append(exported)

    kept = sorted(os.path.join(samples, n) for n in os.listdir(samples) if n.endswith(".json")) if os.path.isdir(samples) else []
    with multiprocessing.Pool(min(6, os.cpu_count() or 1), initializer=load_schema, initargs=(schema_path,)) as pool:
        for path, errors in pool.imap_unordered(check_file, kept + files, chunksize=8):
            report(os.path.relpath(path, work) if path.startswith(work) else "kept report " + os.path.basename(path), errors)

    # Tight enough to catch a changed shape.
    if default is not None:
        def without(path):
            d = copy.deepcopy(default)
            node = d
            for key in path[:-1]:
                node = node[key]
            del node[path[-1]]
            return d

        def changed(path, value):
            d = copy.deepcopy(default)
            node = d
            for key in path[:-1]:
                node = node[key]
            node[path[-1]] = value
            return d

        refused = {
            "no schema_version": without(["schema_version"]),
            "another schema_version": changed(["schema_version"], 2),
            "one boot without the list": default["boots"][0],
            "no boots": changed(["boots"], []),
            "a boot without its phases": without(["boots", 0, "phases"]),
            "a driver without its status": without(["boots", 0, "drivers", 0, "status"]),
            "the boot number as text": changed(["boots", 0, "boot"], "1"),
            "a key the boot does not have": changed(["boots", 0, "wall_clock_ns"], 1),
            "a key a phase does not have": changed(["boots", 0, "phases", 0, "duration"], 1),
            "an MTRR snapshot without its states": without(["boots", 0, "sections", "MTRRs", "atReadyToBoot", "states"]),
            "registers back in each processor": changed(
                ["boots", 0, "sections", "MTRRs", "afterBoot", "processors", 1, "registers"], {}),
            "a variable's attributes as text": changed(["boots", 0, "variables", 0, "attributes"], "7"),
        }
        for name, document in refused.items():
            report("refused: " + name, errors_of(document), valid=False)
    else:
        failed += 1
        print("FAIL the default board gave no report")

    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(kept)} kept reports and {len(files)} reports of {len(boards)} boards checked")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
