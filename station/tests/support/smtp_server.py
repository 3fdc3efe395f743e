#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) for the station's tests, on 127.0.0.1.

Each message is kept in FOLDER as N.eml (its bytes as received) and then N.json (the envelope:
mail_from, rcpt_tos, and whether the session was under TLS and logged in), so a test that sees
N.json sees the whole message. With --cert and --key it offers STARTTLS; with --user and
--password it asks for a login (over TLS only, as aiosmtpd requires). The chosen port is written
to FOLDER/port once it listens.
"""
import argparse
import asyncio
import itertools
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    options = parser.parse_args()
    numbers = itertools.count(1)

    def keep(name, data):
        path = os.path.join(options.folder, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            number = next(numbers)
            keep("%d.eml" % number, envelope.original_content)
            info = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "tls": session.ssl is not None,
                "login": session.auth_data.login.decode() if session.authenticated else None,
            }
            keep("%d.json" % number, json.dumps(info).encode())
            return "250 OK"

    def authenticate(server, session, envelope, mechanism, auth_data):
        good = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == options.user
                and auth_data.password.decode() == options.password)
        return AuthResult(success=good, handled=False, auth_data=auth_data if good else None)

    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    login = options.user is not None

    def make():
        return SMTP(Handler(), hostname="localhost", tls_context=context, require_starttls=False,
                    auth_required=login, auth_require_tls=True,
                    authenticator=authenticate if login else None, decode_data=False)

    async def serve():
        server = await asyncio.get_running_loop().create_server(make, host="127.0.0.1", port=0)
        keep("port", str(server.sockets[0].getsockname()[1]).encode())
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
