// What a sound server of the pulse protocol (PulseAudio, or PipeWire's pulse server) does to the
// tool's own streams at a desktop's request, which OpenAL passes nothing of: it moves a stream to
// another sink (a switch to headphones, another default sink, a sink unloaded while moves are
// allowed), or suspends or removes the sink that the stream plays on. The device's clock and
// latency go on as before through all of these, but sound is lost: PulseAudio drops what the old
// sink held at a move, and a suspended or removed sink drops what it held. A second connection
// to the server, in a thread of its own, listens for them.
#pragma once

struct server_events;

// Begins listening to the server that the tool's sound goes to, where one answers on the pulse
// protocol (it is never started for it); nullptr where none does, or where the listener could
// not have its thread: nothing is then heard of the server.
server_events* listen_to_server();
// Whether the server is PulseAudio itself (not PipeWire's pulse server), as it says once the
// listener is connected, waiting up to `within_ms` for it to say so: a PulseAudio stream plays
// what it is sent from its first write on, however little that is, and keeps a buffer ahead.
bool server_is_pulseaudio(const server_events* events, int within_ms);
// How many times, since listening began, the server did to one of the tool's streams what loses
// sound from it: moved it to another sink (where the server drops what the old sink held: not
// PipeWire's pulse server, which carries it over, but takes a stream up on a new default sink
// too), or suspended or removed the sink it plays on.
unsigned server_disturbances(const server_events* events);
// Ends the connection and its thread; nullptr does nothing.
void stop_listening(server_events* events);
