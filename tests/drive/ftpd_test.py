#!/usr/bin/env python3
"""ostrel-gdrive-ftpd end to end: the Drive emulator and the server on
127.0.0.1 (free ports), real FTP clients (ftplib, curl) against them; both
started and always stopped here.
Usage: ftpd_test.py SERVER TOOL (OSTREL_GDRIVE_LIBRARY names the library)"""

import ftplib
import hashlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

from harness import start_emulator, stop_emulator

SERVER = TOOL = None
TOKEN = "ya29.never-shown-9Zq"
PASSWORD = "pass word"
TREE = {"root": "0Root", "tokens": [TOKEN], "files": [
    {"id": "1Docs", "name": "docs", "mimeType": "application/vnd.google-apps.folder", "parents": ["0Root"]},
    {"id": "1Data", "name": "data.bin", "mimeType": "application/octet-stream", "parents": ["0Root"],
     "size": 300000},
    {"id": "1Note", "name": "Notes", "mimeType": "application/vnd.google-apps.document", "parents": ["0Root"],
     "export_content": "the notes\n"},
    {"id": "1Slide", "name": "Deck", "mimeType": "application/vnd.google-apps.presentation",
     "parents": ["0Root"]},
    {"id": "1Odd1", "name": "a/b\nc\td'e\\f.", "mimeType": "text/plain", "parents": ["1Docs"], "content": "odd"},
    {"id": "1Dup1", "name": "dup", "mimeType": "text/plain", "parents": ["1Docs"], "content": "one"},
    {"id": "1Dup2", "name": "dup", "mimeType": "text/plain", "parents": ["1Docs"], "content": "two"},
]}


class Ftpd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        tree = os.path.join(cls.dir, "tree.json")
        with open(tree, "w") as out:
            json.dump(TREE, out)
        cls.emulator, cls.api = start_emulator("--tree", tree, "--max-seconds", "170", "--big-folder", "Many=2500")
        with open(os.path.join(cls.dir, "password"), "w") as f:
            f.write(PASSWORD + "\n")
        with open(os.path.join(cls.dir, "token"), "w") as f:
            f.write(TOKEN + "\n")
        cls.log = open(os.path.join(cls.dir, "server.log"), "w+")
        cls.server = cls.start_server()
        cls.port = int(cls.listening.rsplit(":", 1)[1])

    @classmethod
    def start_server(cls, *extra):
        server = subprocess.Popen(
            [SERVER, "--listen", "127.0.0.1:0", "--api-url", cls.api, "--token-file", os.path.join(cls.dir, "token"),
             "--user", "u", "--password-file", os.path.join(cls.dir, "password"), "--export", "documents=pdf"]
            + list(extra), stdout=subprocess.PIPE, stderr=cls.log, text=True)
        cls.listening = server.stdout.readline().strip()
        if not cls.listening.startswith("listening ftp://127.0.0.1:"):
            server.kill()
            raise RuntimeError("the server did not start: %r" % cls.listening)
        return server

    @classmethod
    def tearDownClass(cls):
        cls.server.send_signal(signal.SIGTERM)
        try:
            cls.status = cls.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait()
            raise
        stop_emulator(cls.emulator)
        cls.log.close()
        shutil.rmtree(cls.dir)

    def client(self, port=None):
        ftp = ftplib.FTP()
        ftp.encoding = "utf-8"
        ftp.connect("127.0.0.1", port or self.port, timeout=30)
        ftp.login("u", PASSWORD)
        return ftp

    def retr(self, ftp, path, rest=None):
        out = io.BytesIO()
        ftp.retrbinary("RETR " + path, out.write, rest=rest)
        return out.getvalue()

    def test_names_are_the_tools_and_each_reads_its_own_file(self):
        ftp = self.client()
        names = sorted(ftp.nlst("/docs"))
        tool = subprocess.run([TOOL, "ls", "--json", "drive:/docs"], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, OSTREL_GDRIVE_API_URL=self.api, OSTREL_GDRIVE_TOKEN=TOKEN))
        listed = sorted(json.loads(line)["clientName"] for line in tool.stdout.splitlines())
        self.assertEqual(names, listed, tool.stderr)
        self.assertIn("a{slash}b{x0a}c{x09}d'e\\f.", names)
        contents = {name: self.retr(ftp, "/docs/" + name) for name in names}
        self.assertEqual(sorted(contents.values()), [b"odd", b"one", b"two"])
        self.assertLessEqual({"Deck.gslides", "Notes{export-gdoc}.pdf", "data.bin", "docs", "Many"}, set(ftp.nlst("/")))
        self.assertEqual(self.retr(ftp, "/Notes{export-gdoc}.pdf"), b"the notes\n")
        self.assertTrue(self.retr(ftp, "/Deck.gslides").startswith(b'{"url": '))
        facts = []
        ftp.retrlines("MLSD /", facts.append)
        self.assertTrue(any(line.startswith("type=file;size=300000;") and "unique=1Data;" in line
                            and "perm=r" in line and line.endswith(" data.bin") for line in facts), facts)
        ftp.quit()

    def test_reads_writes_and_the_other_commands(self):
        ftp = self.client()
        whole = self.retr(ftp, "/data.bin")
        self.assertEqual(len(whole), 300000)
        self.assertEqual(self.retr(ftp, "/data.bin", rest=299990), whole[-10:])
        self.assertEqual(ftp.size("/data.bin"), 300000)
        self.assertEqual(ftp.sendcmd("CKSM MD5 0 -1 /data.bin"), "213 " + hashlib.md5(whole).hexdigest())
        self.assertEqual(ftp.sendcmd("CKSM ADLER32 0 -1 /data.bin"), "213 %08x" % zlib.adler32(whole))
        self.assertEqual(ftp.sendcmd("CKSM CRC32 10 100 /data.bin"), "213 %08x" % zlib.crc32(whole[10:110]))
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("CKSM SHA1 0 -1 /data.bin")
        self.assertTrue(str(refused.exception).startswith("504"))
        self.assertIn("CKSM", ftp.sendcmd("FEAT"))
        ftp.mkd("/new")
        ftp.storbinary("STOR /new/memo.gdoc", io.BytesIO(b"plain"))
        self.assertEqual(ftp.nlst("/new"), ["memo.gdoc"])  # its own write, at once
        self.assertEqual(self.retr(ftp, "/new/memo.gdoc"), b"plain")
        ftp.storbinary("STOR /new/memo.gdoc", io.BytesIO(b"replaced"))
        self.assertEqual(self.retr(ftp, "/new/memo.gdoc"), b"replaced")
        self.assertEqual(ftp.nlst("/new"), ["memo.gdoc"])
        for name, code in (("/docs/dup", "550"), ("/Notes{export-gdoc}.pdf", "55"), ("/x.{IDzz}.txt", "553")):
            with self.subTest(name=name):
                with self.assertRaises(ftplib.Error) as refused:
                    ftp.storbinary("STOR " + name, io.BytesIO(b"x"))
                self.assertTrue(str(refused.exception).startswith(code), refused.exception)
        ftp.sendcmd("MFMT 20240501120000 /new/memo.gdoc")
        self.assertEqual(ftp.sendcmd("MDTM /new/memo.gdoc"), "213 20240501120000")
        ftp.rename("/new/memo.gdoc", "/new/moved.txt")
        self.assertEqual(ftp.nlst("/new"), ["moved.txt"])
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.rmd("/new")
        self.assertTrue(str(refused.exception).startswith("550 FOLDER_NOT_EMPTY"))
        with self.assertRaises(ftplib.error_perm):
            ftp.delete("/new")
        ftp.delete("/new/moved.txt")
        ftp.rmd("/new")
        self.assertNotIn("new", ftp.nlst("/"))
        with self.assertRaises(ftplib.error_perm) as missing:
            ftp.size("/none")
        self.assertTrue(str(missing.exception).startswith("550 PATH_NOT_FOUND"))
        ftp.quit()

    def test_logins_read_only_and_concurrent_clients(self):
        for user, password in (("anonymous", "x@y"), ("u", "wrong")):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.port, timeout=30)
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.login(user, password)
            self.assertTrue(str(refused.exception).startswith("530"))
            ftp.close()
        results = []

        def one():
            ftp = self.client()
            results.append(self.retr(ftp, "/docs/a{slash}b{x0a}c{x09}d'e\\f."))
            ftp.quit()
        threads = [threading.Thread(target=one) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(results, [b"odd"] * 4)
        url = "ftp://u:pass%20word@127.0.0.1:" + str(self.port) + "/data.bin"
        got = subprocess.run(["curl", "-sS", "--max-time", "30", url], capture_output=True, timeout=60)
        self.assertEqual(len(got.stdout), 300000, got.stderr)
        self.log.flush()
        with open(self.log.name) as log:
            text = log.read()
        self.assertNotIn(TOKEN, text)
        self.assertNotIn(PASSWORD, text)

    def control(self, method, path, body=None):
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", int(self.api.rsplit(":", 1)[1]), timeout=30)
        try:
            connection.request(method, path, body=json.dumps(body) if body is not None else None)
            return connection.getresponse().read()
        finally:
            connection.close()

    def test_drive_failures_are_the_librarys_replies(self):
        ftp = self.client()
        cases = [
            # retried inside the library: the client sees nothing
            ([{"path": "^/drive/v3/files$", "status": 429, "reason": "rateLimitExceeded", "retry_after": 0}],
             lambda: ftp.nlst("/docs"), None),
            ([{"path": "^/drive/v3/files", "status": 503, "times": 0, "retry_after": 0}],
             lambda: ftp.size("/data.bin"), "451 DRIVE_UNAVAILABLE"),
            ([{"method": "POST", "path": "^/upload/", "status": 403, "reason": "storageQuotaExceeded"}],
             lambda: ftp.storbinary("STOR /q.bin", io.BytesIO(b"q")), "552 QUOTA_EXCEEDED"),
            ([{"method": "PUT", "merge": {"md5Checksum": "00000000000000000000000000000000"}}],
             lambda: ftp.storbinary("STOR /m.bin", io.BytesIO(b"m")), "451 DRIVE_ERROR"),
            ([{"path": "^/drive/v3/files/1Data$", "query": "alt=media", "cut": "response", "cut_at": 0.5}],
             lambda: self.assertEqual(len(self.retr(ftp, "/data.bin")), 300000), None),
        ]
        for rules, command, reply in cases:
            with self.subTest(rules=rules):
                self.control("DELETE", "/emulator/faults")
                self.control("POST", "/emulator/faults", rules)
                if reply is None:
                    command()
                else:
                    with self.assertRaises(ftplib.Error) as failed:
                        command()
                    self.assertTrue(str(failed.exception).startswith(reply), failed.exception)
                    self.assertNotIn("\r", str(failed.exception))
        self.control("DELETE", "/emulator/faults")
        # A token Drive refuses, and refuses again after a refresh: 530.
        self.control("PUT", "/emulator/tokens", {"tokens": ["another"]})
        try:
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.size("/docs/dup.{ID1Dup1}")
            self.assertTrue(str(refused.exception).startswith("530 NOT_AUTHORIZED"), refused.exception)
        finally:
            self.control("PUT", "/emulator/tokens", {"tokens": [TOKEN]})
        ftp.quit()

    def test_real_clients_mirror_upload_and_resume(self):
        local = os.path.join(self.dir, "mirror")
        done = subprocess.run(["lftp", "-u", "u," + PASSWORD, "-p", str(self.port), "-e",
                               "set net:max-retries 1; set cmd:fail-exit yes; mirror --parallel=2 /Many " + local
                               + "; quit", "127.0.0.1"], capture_output=True, text=True, timeout=150)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        files = sorted(os.listdir(local))
        self.assertEqual(len(files), 2500)
        ftp = self.client()
        for name in (files[0], files[1234], files[-1]):
            with open(os.path.join(local, name), "rb") as f:
                self.assertEqual(f.read(), self.retr(ftp, "/Many/" + name))
        ftp.quit()
        source = os.path.join(self.dir, "up.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(700000))
        base = "ftp://u:pass%20word@127.0.0.1:" + str(self.port)
        up = subprocess.run(["curl", "-sS", "--max-time", "60", "-T", source, base + "/up.bin"],
                            capture_output=True, timeout=90)
        self.assertEqual(up.returncode, 0, up.stderr)
        part = os.path.join(self.dir, "part.bin")
        with open(source, "rb") as f, open(part, "wb") as out:
            out.write(f.read(100000))
        down = subprocess.run(["curl", "-sS", "--max-time", "60", "-C", "-", "-o", part, base + "/up.bin"],
                              capture_output=True, timeout=90)
        self.assertEqual(down.returncode, 0, down.stderr)
        with open(source, "rb") as a, open(part, "rb") as b:
            self.assertEqual(a.read(), b.read())
        gone = subprocess.run(["curl", "-sS", "--max-time", "60", "-Q", "DELE /up.bin", base + "/"],
                              capture_output=True, timeout=90)
        self.assertEqual(gone.returncode, 0, gone.stderr)
        ftp = self.client()
        self.assertNotIn("up.bin", ftp.nlst("/"))
        ftp.quit()

    def test_read_only(self):
        server = self.start_server("--read-only")
        port = int(self.listening.rsplit(":", 1)[1])
        try:
            ftp = self.client(port)
            self.assertEqual(len(self.retr(ftp, "/data.bin")), 300000)
            for command in (lambda: ftp.mkd("/x"), lambda: ftp.delete("/data.bin"),
                            lambda: ftp.storbinary("STOR /x", io.BytesIO(b"x")),
                            lambda: ftp.rename("/data.bin", "/y")):
                with self.assertRaises(ftplib.error_perm) as refused:
                    command()
                self.assertTrue(str(refused.exception).startswith("550"), refused.exception)
            ftp.quit()
        finally:
            server.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait(timeout=20), 0)
            server.stdout.close()

    def test_tls_is_required_off_loopback(self):
        from OpenSSL import crypto
        key = crypto.PKey()
        key.generate_key(crypto.TYPE_RSA, 2048)
        cert = crypto.X509()
        cert.get_subject().CN = "127.0.0.1"
        cert.set_serial_number(1)
        cert.gmtime_adj_notBefore(0)
        cert.gmtime_adj_notAfter(3600)
        cert.set_issuer(cert.get_subject())
        cert.set_pubkey(key)
        cert.sign(key, "sha256")
        cert_file, key_file = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        with open(cert_file, "wb") as f:
            f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        with open(key_file, "wb") as f:
            f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
        server = subprocess.Popen(
            [SERVER, "--listen", "0.0.0.0:0", "--api-url", self.api, "--token-file", os.path.join(self.dir, "token"),
             "--user", "u", "--password-file", os.path.join(self.dir, "password"), "--tls-cert", cert_file,
             "--tls-key", key_file], stdout=subprocess.PIPE, stderr=self.log, text=True)
        try:
            line = server.stdout.readline().strip()
            self.assertTrue(line.startswith("listening ftp://0.0.0.0:"), line)
            port = int(line.rsplit(":", 1)[1])
            plain = ftplib.FTP()
            plain.connect("127.0.0.1", port, timeout=30)
            with self.assertRaises(ftplib.error_perm) as refused:
                plain.login("u", PASSWORD)
            self.assertTrue(str(refused.exception).startswith("5"), refused.exception)
            plain.close()
            import ssl
            context = ssl.create_default_context(cafile=cert_file)
            context.check_hostname = False
            secure = ftplib.FTP_TLS(context=context)
            secure.connect("127.0.0.1", port, timeout=30)
            secure.login("u", PASSWORD)
            secure.prot_p()
            self.assertIn("data.bin", secure.nlst("/"))
            secure.quit()
        finally:
            server.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait(timeout=20), 0)
            server.stdout.close()

    def test_usage_errors(self):
        for args in (["--listen", "nowhere"], ["--listen", "0.0.0.0:21"], ["--bogus"], [],
                     ["--api-url", "http://drive.example.com"]):
            with self.subTest(args=args):
                done = subprocess.run([SERVER] + args + (["--user", "u", "--password-file", "/dev/null"]
                                                         if args else []),
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    SERVER, TOOL = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
