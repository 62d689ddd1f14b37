// SPDX-License-Identifier: MIT
#pragma once

// The automatic choice of sound server: PipeWire's own protocol only where PipeWire
// serves the sound, otherwise the PulseAudio client. Many desktops run a PipeWire daemon
// for screen sharing and cameras while a PulseAudio daemon owns the sound card; there
// PipeWire's socket answers although its graph has no output, and a stream on it plays
// nowhere. So PipeWire is taken where its PulseAudio service is the one on the PulseAudio
// socket, or its graph has an audio output, or no PulseAudio server answers at all.
//
// The rule is a step function over what has been learned so far: the chooser asks what
// the step names, records the answer and steps again, so each question is asked only
// where it decides.

namespace tonvara {

// What a question to a server came back with.
enum class ServerAnswer {
    NotAsked,
    Yes,
    No,
    NoAnswer, // asked, and the server did not answer in time
};

struct ServerFacts {
    bool pipeWireAnswers = false; // PipeWire's own socket accepts connections
    bool pulseAnswers = false;    // the PulseAudio socket (or a configured remote) answers
    // Whether the server on the PulseAudio socket is PipeWire's PulseAudio service.
    ServerAnswer pulseIsPipeWire = ServerAnswer::NotAsked;
    // Whether PipeWire's graph has an audio output (a node of class Audio/Sink).
    ServerAnswer graphHasAudioOutput = ServerAnswer::NotAsked;
};

struct ServerChoiceStep {
    enum class Kind {
        Wait,           // no server answers yet: look again when a socket appears
        AskPulseServer, // ask the PulseAudio server its name, then step again
        AskGraph,       // ask PipeWire's graph for an audio output, then step again
        UsePipeWire,    // PipeWire's own protocol
        UsePulseAudio,  // the PulseAudio client
    };
    Kind kind;
    // Why, in words for the sound log.
    const char* reason;
};

ServerChoiceStep chooseSoundServer(const ServerFacts& facts);

} // namespace tonvara
