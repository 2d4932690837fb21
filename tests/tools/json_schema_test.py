#!/usr/bin/python3
# rosterctl's readable JSON form against its JSON Schema files: the real
# program's output on a seeded console root, and serve's answers from the
# real program listening on a free port.
#   json_schema_test.py <rosterctl> <schema folder> [--no-serve]
# --no-serve: the program was built without serve (the i386 build).
# Run by Debian's /usr/bin/python3 with python3-jsonschema.
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

import jsonschema

ROSTERCTL = sys.argv[1] if len(sys.argv) > 1 else ""
SCHEMAS = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else ".")
SERVE = "--no-serve" not in sys.argv[3:]


def load_store():
    """The schemas by their $id, which is their file's name."""
    store = {}
    for path in sorted(SCHEMAS.glob("*.schema.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        if schema.get("$id") != path.name:
            sys.exit(f"{path}: its $id is not its file's name")
        store[path.name] = schema
    return store


STORE = load_store()


def validator(name):
    schema = STORE[name]
    resolver = jsonschema.RefResolver(base_uri=name, referrer=schema, store=STORE)
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


def problems(name, document):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
            for e in validator(name).iter_errors(document)]


def renamed_keys(document, path=()):
    """Each copy of `document` with one of its keys renamed (in objects at
    any depth, in the first element of each array)."""
    if isinstance(document, dict):
        for key, value in document.items():
            copy = dict(document)
            copy[key + "Renamed"] = copy.pop(key)
            yield path + (key,), copy
            for inner_path, inner in renamed_keys(value, path + (key,)):
                copy = dict(document)
                copy[key] = inner
                yield inner_path, copy
    elif isinstance(document, list) and document:
        for inner_path, inner in renamed_keys(document[0], path + (0,)):
            yield inner_path, [inner] + document[1:]


class Root:
    """A console root in a scratch folder, driven through the program."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="roster-schema-")
        self.path = os.path.join(self.dir, "console") + "/"
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("ROSTER_TRACE_FILE", "ROSTER_MODULE_DIR", "ROSTER_CONSOLE_ROOT")}
        self.env["TZ"] = "UTC"

    def run(self, *args):
        return subprocess.run([ROSTERCTL, "--root", self.path, *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)

    def json(self, *args):
        r = self.run("--json", *args)
        if r.returncode != 0:
            raise AssertionError(f"rosterctl --json {' '.join(args)}: {r.returncode}\n{r.stderr}")
        return json.loads(r.stdout)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Serve:
    """`rosterctl serve` on a free loopback port."""

    def __init__(self, root):
        self.proc = subprocess.Popen(
            [ROSTERCTL, "--root", root.path, "serve", "--listen", "127.0.0.1:0"], env=root.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        self.port = 0
        for line in self.proc.stdout:
            m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port == 0:
            self.stop()
            raise AssertionError("serve printed no address")

    def get(self, path):
        """The answer's status and its body as JSON."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=30) as res:
                return res.status, json.loads(res.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class SchemaFiles(unittest.TestCase):
    def test_are_valid_and_document_every_property(self):
        self.assertIn("client.schema.json", STORE, SCHEMAS)
        for name, schema in STORE.items():
            jsonschema.Draft202012Validator.check_schema(schema)

            def walk(node, where):
                if isinstance(node, dict):
                    for key, prop in node.get("properties", {}).items():
                        # A property that only narrows a referred one is
                        # documented there.
                        narrows = "description" not in prop and set(prop) <= {
                            "maximum", "items"}
                        if not narrows:
                            self.assertIn("description", prop, f"{name}: {where}/{key}")
                    for key, value in node.items():
                        # Conditions restate properties documented beside them.
                        if key not in ("if", "then", "else", "not"):
                            walk(value, f"{where}/{key}")
                elif isinstance(node, list):
                    for i, value in enumerate(node):
                        walk(value, f"{where}/{i}")

            walk(schema, "")

    def test_refer_only_to_files_that_exist(self):
        def refs(node):
            if isinstance(node, dict):
                if "$ref" in node:
                    yield node["$ref"]
                for value in node.values():
                    yield from refs(value)
            elif isinstance(node, list):
                for value in node:
                    yield from refs(value)

        for name, schema in STORE.items():
            for ref in refs(schema):
                target = ref.split("#")[0]
                self.assertTrue(target == "" or target in STORE, f"{name}: {ref}")


class RealOutput(unittest.TestCase):
    """Every form as the program prints it, each against its schema; and
    each output with any one key renamed fails its schema, so that a key
    renamed in the writer fails here."""

    @classmethod
    def setUpClass(cls):
        cls.root = Root()
        r = cls.root.run("init")
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        # On a fresh root the database has no dashboard counts.
        cls.empty_summary = cls.root.json("summary")
        r = cls.root.run("seed", "-n", "12", "-g", "3")
        if r.returncode != 0:
            raise AssertionError(r.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.root.remove()

    def check(self, name, document, what):
        self.assertEqual(problems(name, document), [], what)
        for path, copy in renamed_keys(document):
            self.assertNotEqual(problems(name, copy), [], f"{what}: renamed {path} passes")

    def test_commands(self):
        root = self.root
        self.assertIsNone(self.empty_summary["dashboard"])
        self.check("summary.schema.json", self.empty_summary, "summary on an empty root")

        clients = root.json("client", "list")
        self.assertEqual(len(clients), 12)
        self.check("client-list.schema.json", clients, "client list")
        self.check("client.schema.json", root.json("client", "show", clients[1]["guid"]),
                   "client show")

        summary = root.json("summary")
        self.assertIsNotNone(summary["dashboard"])
        self.assertTrue(summary["disconnectedClients"])
        self.check("summary.schema.json", summary, "summary")
        unlisted = root.json("summary", "--limit", "-1")
        self.assertNotIn("disconnectedClients", unlisted)
        self.check("summary.schema.json", unlisted, "summary --limit -1")

        self.check("health.schema.json", root.json("health"), "health")
        groups = root.json("group", "list")
        self.assertTrue(groups["groups"])
        self.check("group-list.schema.json", groups, "group list")

    @unittest.skipUnless(SERVE, "built without serve")
    def test_serve(self):
        server = Serve(self.root)
        try:
            guid = self.root.json("client", "list")[0]["guid"]
            cases = [
                ("/api/summary", 200, "summary.schema.json"),
                ("/api/health", 200, "health.schema.json"),
                ("/api/clients", 200, "client-page.schema.json"),
                ("/api/clients?sort=name&limit=3&offset=2", 200, "client-page.schema.json"),
                ("/api/clients/" + urllib.parse.quote(guid), 200, "client.schema.json"),
                ("/api/groups", 200, "group-list.schema.json"),
                ("/api/prune?hours=0&dry_run=1", 200, "prune.schema.json"),
                ("/api/events", 200, "event-list.schema.json"),
                ("/api/clients/%7B5EED0000-0000-4000-8000-00000000FFFF%7D", 404,
                 "error.schema.json"),
                ("/api/nothing", 404, "error.schema.json"),
                ("/api/summary?hours=soon", 400, "error.schema.json"),
            ]
            for path, status, schema in cases:
                with self.subTest(path=path):
                    got, body = server.get(path)
                    self.assertEqual(got, status, body)
                    self.check(schema, body, path)
                    if status != 200:
                        self.assertEqual(body["httpStatus"], status)
                    if path.startswith("/api/prune"):
                        self.assertGreater(body["count"], 0)
        finally:
            server.stop()

    def test_prune_and_events(self):
        # A root of its own: the removal must not change what the other
        # tests read. Half the seeded clients last connected an hour or more
        # ago.
        root = Root()
        try:
            self.assertEqual(root.run("init").returncode, 0)
            self.assertEqual(root.run("seed", "-n", "6").returncode, 0)
            dry = root.json("prune", "--hours", "0", "--dry-run")
            self.assertGreater(dry["count"], 0)
            self.assertTrue(all(isinstance(c["inactiveHours"], int) for c in dry["clients"]))
            self.check("prune.schema.json", dry, "prune --dry-run")
            removed = root.json("prune", "--hours", "0")
            self.assertEqual(removed["count"], dry["count"])
            self.check("prune.schema.json", removed, "prune")

            events = root.json("events")
            self.assertEqual(events["count"], dry["count"])
            self.check("event-list.schema.json", events, "events")
            if not SERVE:
                return
            server = Serve(root)
            try:
                status, body = server.get("/api/events?limit=1")
                self.assertEqual(status, 200)
                self.assertTrue(body["more"])
                self.check("event-list.schema.json", body, "/api/events")
            finally:
                server.stop()
        finally:
            root.remove()

    def test_errors_on_stderr(self):
        for args, status in [(["client", "show", "nope"], 2),
                             (["client", "show", "{5EED0000-0000-4000-8000-00000000FFFF}"], 1),
                             (["summary", "--hours", "soon"], 2)]:
            with self.subTest(args=args):
                r = self.root.run("--json", *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, "")
                error = json.loads(r.stderr)
                self.assertEqual(error["exitStatus"], status)
                self.check("error.schema.json", error, " ".join(args))


if __name__ == "__main__":
    if not os.access(ROSTERCTL, os.X_OK):
        sys.exit("usage: json_schema_test.py <rosterctl> <schema folder> [--no-serve]")
    unittest.main(argv=sys.argv[:1], verbosity=2)
