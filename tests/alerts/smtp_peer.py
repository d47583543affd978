#!/usr/bin/python3
"""SMTP peer of the alert tests: Debian's aiosmtpd on 127.0.0.1, one JSON line per event in --out.

Events: {"event": "message", "from", "to", "subject", "body", "raw", "auth", "tls"} for each message
taken, {"event": "refused", "code"} for each one refused with --refuse. Runs until it is terminated.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (smtps)")
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--auth", help="user:password that the server requires")
    p.add_argument("--mechanism", help="the only AUTH mechanism offered (LOGIN or PLAIN)")
    p.add_argument("--refuse", type=int, help="answer DATA with this code")
    p.add_argument("--echo", help="refuse every login, echoing it back in these forms (comma-separated): "
                   "plain, upper, swapcase, login, login-lower, login-upper, auth-plain, auth-plain-upper, shifted")
    a = p.parse_args()
    # Logins without TLS are allowed on purpose; the peer need not say so on every start.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    def record(entry):
        with open(a.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if a.refuse:
                record({"event": "refused", "code": a.refuse})
                return "%d 5.7.1 Refused by the test peer" % a.refuse
            raw = envelope.original_content or envelope.content
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            body = msg.get_content() if not msg.is_multipart() else ""
            record({
                "event": "message",
                "from": envelope.mail_from,
                "to": list(envelope.rcpt_tos),
                "subject": str(msg["subject"]),
                "body": body,
                "raw": raw.decode("utf-8", "replace"),
                "auth": session.authenticated,
                # After STARTTLS the session knows; with TLS from the first byte only the transport does.
                "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            })
            return "250 OK"

    def b64(raw):
        return base64.b64encode(raw).decode("ascii")

    def echoed(login, password):
        forms = {
            "plain": password.decode(),
            "upper": password.decode().upper(),
            "swapcase": password.decode().swapcase(),
            "login": b64(password),
            "login-lower": b64(password).lower(),
            "login-upper": b64(password).upper(),
            "auth-plain": b64(b"\0" + login + b"\0" + password),
            "auth-plain-upper": b64(b"\0" + login + b"\0" + password).upper(),
            # The password two bytes into an encoded text: base64 of another alignment.
            "shifted": b64(b"id" + password + b"!"),
        }
        return " ".join(forms[f] for f in a.echo.split(","))

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword) or not a.auth:
            return AuthResult(success=False, handled=False)
        if a.echo:
            record({"event": "auth", "mechanism": mechanism, "ok": False})
            return AuthResult(success=False, handled=False,
                              message="535 5.7.8 Login refused for " + echoed(auth_data.login, auth_data.password))
        user, _, password = a.auth.partition(":")
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        record({"event": "auth", "mechanism": mechanism, "ok": ok})
        return AuthResult(success=ok, handled=False)

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    excluded = []
    if a.mechanism:
        excluded = [m for m in ("LOGIN", "PLAIN") if m != a.mechanism]

    def factory():
        kwargs = dict(
            hostname="peer.test",
            authenticator=authenticator if a.auth else None,
            auth_required=bool(a.auth),
            # Plain-text logins are tested over loopback without TLS too.
            auth_require_tls=False,
            auth_exclude_mechanism=excluded,
        )
        if context is not None and not a.implicit_tls:
            kwargs["tls_context"] = context
            kwargs["require_starttls"] = a.require_starttls
        return SMTP(Handler(), **kwargs)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, host="127.0.0.1", port=a.port, ssl=context if a.implicit_tls else None))
    print("listening", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
