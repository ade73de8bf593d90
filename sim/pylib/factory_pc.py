"""A factory PC of the factory line: an asyncio TCP server that answers the
camera's order request (0x5001) with factory command lines (0xF000) or a
registration key (0x5002), serves an image on chunk requests (0xF001 ->
0xF002) and records what the camera sent (0xF005 MAC, 0xF003 results,
chunk offsets). Like a real PC on a busy line it can drop a chunk request,
split its answers across sends or never serve a chunk at all.

Frames: a 32-bit big-endian payload length, a 32-bit big-endian command,
the payload."""
import asyncio
import struct
import threading


class FactoryPc:
    def __init__(self, host="127.0.0.1", port=5200, lines=None, regkey=None, image=b"",
                 drop=(), split=0, serve_chunks=True):
        self.host, self.port = host, port
        self.lines, self.regkey, self.image = lines, regkey, image
        self.drop = set(drop)            # chunk requests (0 = first) left unanswered once
        self.split = split               # answers in sends of this many bytes (0: whole)
        self.serve_chunks = serve_chunks
        self.commands, self.offsets, self.results = [], [], []
        self.mac = None
        self._requests = 0
        self._lock = threading.Lock()
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._ready.wait(10)

    def _run(self):
        asyncio.set_event_loop(self._loop)
        self._server = self._loop.run_until_complete(
            asyncio.start_server(self._serve, self.host, self.port))
        self._ready.set()
        self._loop.run_forever()

    def close(self):
        def stop():
            self._server.close()
            self._loop.stop()
        self._loop.call_soon_threadsafe(stop)
        self._thread.join(10)

    async def _send(self, writer, data):
        step = self.split or len(data) or 1
        for at in range(0, len(data), step):
            writer.write(data[at:at + step])
            await writer.drain()
            if self.split:
                await asyncio.sleep(0.001)

    async def _serve(self, reader, writer):
        try:
            while True:
                length, command = struct.unpack(">II", await reader.readexactly(8))
                payload = await reader.readexactly(length)
                with self._lock:
                    self.commands.append(command)
                if command == 0x5001:
                    if self.regkey is not None:
                        await self._send(writer, struct.pack(">II", len(self.regkey), 0x5002) + self.regkey)
                    elif self.lines is not None:
                        body = self.lines.encode()
                        await self._send(writer, struct.pack(">II", len(body), 0xF000) + body)
                elif command == 0xF005:
                    with self._lock:
                        self.mac = payload.decode(errors="replace")
                elif command == 0xF003:
                    with self._lock:
                        self.results.append(payload.rstrip(b"\0").decode(errors="replace"))
                elif command == 0xF001 and length == 8:
                    offset, size = struct.unpack(">ii", payload)
                    with self._lock:
                        self.offsets.append(offset)
                        index = self._requests
                        self._requests += 1
                    if not self.serve_chunks or index in self.drop:
                        continue
                    body = self.image[offset:offset + size]
                    await self._send(writer, struct.pack(">IIii", 8, 0xF002, offset, len(body)) + body)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()
