#!/usr/bin/env python3
"""Drafts the JSON Schema (draft 2020-12) of bootsim's report from reports it made.

    tools/report_schema/draft_schema.py OUT.json REPORT.json...

Each REPORT is a report document ({"schema_version", "boots"}) or the report of one boot. Every
object gets the keys seen in it (required: those seen in every instance; no others allowed), every
value the types seen; arrays their items' schema merged. The objects keyed by names (variables,
drivers, sections a board adds, files) are maps: any key, values of the merged schema. A draft is
for a deliberate change of the report's shape: bump kReportSchemaVersion
(platform/report/report_document.h), draft, read the difference against the committed schema, and
commit what the new shape should be.
"""
import json
import sys

VERSION = 1
# Paths (keys from the boot's root, "[]" for an array's items) of objects whose keys are names.
MAPS = {
    ("live_driver_allocations_by_driver",),
    ("sections", "chipset", "setup_writes"),
    ("sections", "smbios", "records", "[]", "fields"),
    ("sections", "tpm", "pcrs"),
    ("sections", "tpm", "pcrs", "*"),
}
TYPE_NAMES = {bool: "boolean", int: "integer", float: "number", str: "string", list: "array",
              dict: "object", type(None): "null"}


class Node:
    def __init__(self):
        self.types = set()
        self.count = 0           # objects seen here
        self.keys = {}           # key -> Node
        self.seen = {}           # key -> objects that had it
        self.items = None        # Node for array items
        self.map_values = None   # Node for a map's values

    def add(self, value, path):
        t = type(value)
        self.types.add(TYPE_NAMES[t])
        if isinstance(value, dict):
            if path in MAPS:
                self.map_values = self.map_values or Node()
                for v in value.values():
                    self.map_values.add(v, path + ("*",))
                return
            self.count += 1
            for k, v in value.items():
                self.keys.setdefault(k, Node()).add(v, path + (k,))
                self.seen[k] = self.seen.get(k, 0) + 1
        elif isinstance(value, list):
            self.items = self.items or Node()
            for v in value:
                self.items.add(v, path + ("[]",))

    def schema(self):
        types = sorted(self.types)
        if "integer" in types and "number" in types:
            types.remove("integer")
        s = {"type": types[0] if len(types) == 1 else types}
        if "object" in types:
            if self.map_values is not None:
                s["additionalProperties"] = self.map_values.schema()
            else:
                s["properties"] = {k: n.schema() for k, n in sorted(self.keys.items())}
                required = sorted(k for k in self.keys if self.seen[k] == self.count)
                if required:
                    s["required"] = required
                s["additionalProperties"] = False
        if "array" in types and self.items is not None and self.items.types:
            s["items"] = self.items.schema()
        return s


def main(argv):
    out, reports = argv[1], argv[2:]
    boot = Node()
    for path in reports:
        with open(path) as f:
            report = json.load(f)
        for b in report["boots"] if "boots" in report else [report]:
            boot.add(b, ())
    schema = {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "title": "bootsim report",
        "description": "The report bootsim prints with --json and exports as report.json: the "
                       "schema version and the report of every boot, in order.",
        "type": "object",
        "properties": {
            "schema_version": {"const": VERSION},
            "boots": {"type": "array", "minItems": 1, "items": {"$ref": "#/$defs/boot"}},
        },
        "required": ["schema_version", "boots"],
        "additionalProperties": False,
        "$defs": {"boot": boot.schema()},
    }
    with open(out, "w") as f:
        json.dump(schema, f, indent=1, sort_keys=False)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv)
