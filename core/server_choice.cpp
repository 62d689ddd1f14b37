// SPDX-License-Identifier: MIT
#include "core/server_choice.h"

namespace tonvara {

ServerChoiceStep chooseSoundServer(const ServerFacts& facts)
{
    using Kind = ServerChoiceStep::Kind;
    if (!facts.pipeWireAnswers && !facts.pulseAnswers)
        return {Kind::Wait, "no sound server answers yet"};
    if (!facts.pulseAnswers)
        return {Kind::UsePipeWire, "PipeWire answers and no PulseAudio server does"};
    if (!facts.pipeWireAnswers)
        return {Kind::UsePulseAudio, "only the PulseAudio socket answers"};

    // Both answer: whose is the PulseAudio socket?
    switch (facts.pulseIsPipeWire) {
    case ServerAnswer::NotAsked:
        return {Kind::AskPulseServer, "both PipeWire and a PulseAudio server answer"};
    case ServerAnswer::Yes:
        return {Kind::UsePipeWire, "the PulseAudio socket is PipeWire's PulseAudio service"};
    case ServerAnswer::No:
    case ServerAnswer::NoAnswer:
        break;
    }
    switch (facts.graphHasAudioOutput) {
    case ServerAnswer::NotAsked:
        return {Kind::AskGraph, "a PulseAudio server other than PipeWire's answers"};
    case ServerAnswer::Yes:
        return {Kind::UsePipeWire, "PipeWire's graph has an audio output"};
    case ServerAnswer::No:
        return {Kind::UsePulseAudio,
                "PulseAudio owns the sound: PipeWire answers but has no audio output"};
    case ServerAnswer::NoAnswer:
        break;
    }
    // PipeWire answered its socket but not its registry: the PulseAudio server, which at
    // least accepts connections, is the better bet (the client keeps retrying it).
    return {Kind::UsePulseAudio, "PipeWire did not say whether it has an audio output"};
}

} // namespace tonvara
