// Page faults of the plug-in's first blocks: memory and code that the audio thread touches
// for the first time fault there, each fault a trip into the kernel in the middle of a
// block. A host's first use, as the plug-in meets it: the module loaded, the processor
// created, set up and activated, then the first-use score of the shell's tests
// (tests/shell/first_use_score.h): a chord under the pedal in the first 50 blocks, new keys
// over the whole keyboard at velocities from soft to loud in 50 later ones.
// The counters are the minor and major faults (getrusage, the audio thread's own) summed
// over the process calls of each window, and the faults of the set-up (construction to
// activation) on the host's thread, averaged over fresh processes: each iteration runs the
// scenario in a new process of this program, since a process that has run it once has
// everything in memory. Argument 0 runs the blocks on the thread that activated the
// processor (as the standalone program does), 1 on a new thread (a host whose audio thread
// is not the one that activates: its stack is new).
// The goal: the first blocks fault no more than the later ones. Activation touches the
// stack of its own thread only: on a new audio thread the renderer's stack still faults in.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin_instance.h"
#include "plugin_module.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "shell/first_use_score.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using kiro::test::FirstUseBlock;
using kiro::test::kFirstUseBlockFrames;
using kiro::test::kFirstUseBlocks;
using kiro::test::kFirstUseLaterWindowStart;
using kiro::test::kFirstUseWindowBlocks;

constexpr double kSampleRate = 48000.0;
constexpr ParamID kSustainParam = 4;  // what the controller maps MIDI controller 64 to
constexpr const char* kChildOption = "--first-use-child=";

struct Faults {
    long minor = 0;
    long major = 0;
};

Faults threadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_minflt, usage.ru_majflt};
}

Faults operator-(const Faults& a, const Faults& b) { return {a.minor - b.minor, a.major - b.major}; }
Faults& operator+=(Faults& a, const Faults& b) {
    a.minor += b.minor;
    a.major += b.major;
    return a;
}

// The host's side of the blocks: its lists and buffers, touched (and their code run) before
// the first block, so that the counts are the plug-in's.
class BlockFeeder {
public:
    BlockFeeder() : left_(kFirstUseBlockFrames, 1.0f), right_(kFirstUseBlockFrames, 1.0f) {
        channels_[0] = left_.data();
        channels_[1] = right_.data();
        output_.numChannels = 2;
        output_.channelBuffers32 = channels_;
        data_.processMode = kRealtime;
        data_.symbolicSampleSize = kSample32;
        data_.numSamples = kFirstUseBlockFrames;
        data_.numOutputs = 1;
        data_.outputs = &output_;
        data_.inputParameterChanges = &changes_;
        data_.inputEvents = &events_;
        for (int i = 0; i < kMaxEvents; ++i) {
            Event e = kiro::test::firstUseNote(true, 0, 60, 0.5f);
            events_.addEvent(e);
        }
        Event e{};
        for (int i = 0; i < events_.getEventCount(); ++i) events_.getEvent(i, e);
        int32 index = 0;
        IParamValueQueue* queue = changes_.addParameterData(kSustainParam, index);
        for (int32 i = 0; i < kFirstUseBlockFrames; ++i) queue->addPoint(i, 0.0, index);
        int32 offset = 0;
        ParamValue value = 0.0;
        for (int32 i = 0; i < changes_.getParameterCount(); ++i) {
            IParamValueQueue* q = changes_.getParameterData(i);
            for (int32 p = 0; p < q->getPointCount(); ++p) q->getPoint(p, offset, value);
            benchmark::DoNotOptimize(q->getParameterId());
        }
        clear();
    }

    void load(const FirstUseBlock& block) {
        for (const Event& event : block.events) {
            Event e = event;
            events_.addEvent(e);
        }
        for (const auto& [offset, value] : block.sustainPoints) {
            int32 index = 0;
            int32 pointIndex = 0;
            changes_.addParameterData(kSustainParam, index)->addPoint(offset, value, pointIndex);
        }
    }

    ProcessData& data() { return data_; }

    void clear() {
        events_.clear();
        changes_.clearQueue();
    }

private:
    static constexpr int kMaxEvents = 64;
    std::vector<float> left_;
    std::vector<float> right_;
    float* channels_[2] = {};
    AudioBusBuffers output_{};
    EventList events_{kMaxEvents};
    ParameterChanges changes_{4, kFirstUseBlockFrames};
    ProcessData data_{};
};

struct FirstUseFaults {
    Faults setUp;
    Faults first;
    Faults later;
};

// Plays the score block by block and sums the faults of the process calls in each window.
void playScore(IAudioProcessor& processor, BlockFeeder& feeder, const std::vector<FirstUseBlock>& score,
               FirstUseFaults& faults) {
    for (int block = 0; block < kFirstUseBlocks; ++block) {
        feeder.load(score[block]);
        const Faults before = threadFaults();
        processor.process(feeder.data());
        const Faults spent = threadFaults() - before;
        feeder.clear();
        if (block < kFirstUseWindowBlocks) faults.first += spent;
        if (block >= kFirstUseLaterWindowStart) faults.later += spent;
    }
}

// The scenario in this process; prints the counts as one line. Returns the exit code.
int runFirstUse(bool freshAudioThread) {
    kiro::host::PluginModule module(kiro::host::moduleInBundle(kiro::host::programFolder() / "Kiro.vst3"));
    if (!module.ready()) {
        std::fprintf(stderr, "%s\n", module.error().c_str());
        return 1;
    }
    const IPtr<IPluginFactory> factory = owned(module.factory());
    const std::vector<FirstUseBlock> score = kiro::test::firstUseScore();
    BlockFeeder feeder;
    FirstUseFaults faults;
    {
        const Faults before = threadFaults();
        kiro::host::PluginInstance instance(*factory, kSampleRate, kFirstUseBlockFrames);
        faults.setUp = threadFaults() - before;
        if (!instance.ready()) {
            std::fprintf(stderr, "%s\n", instance.error().c_str());
            return 1;
        }
        if (freshAudioThread) {
            std::thread audio([&] { playScore(*instance.processor(), feeder, score, faults); });
            audio.join();
        } else {
            playScore(*instance.processor(), feeder, score, faults);
        }
    }
    std::printf("%ld %ld %ld %ld %ld %ld\n", faults.setUp.minor, faults.setUp.major, faults.first.minor,
                faults.first.major, faults.later.minor, faults.later.major);
    return 0;
}

// Runs the scenario in a new process of this program and reads its counts.
bool firstUseInNewProcess(bool freshAudioThread, FirstUseFaults& faults) {
    const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' " +
                                kChildOption + (freshAudioThread ? "1" : "0");
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    const int read = std::fscanf(child, "%ld %ld %ld %ld %ld %ld", &faults.setUp.minor, &faults.setUp.major,
                                 &faults.first.minor, &faults.first.major, &faults.later.minor,
                                 &faults.later.major);
    return pclose(child) == 0 && read == 6;
}

void BM_FirstUseFaults(benchmark::State& state) {
    const bool freshAudioThread = state.range(0) != 0;
    FirstUseFaults sum;
    long firstMinorMax = 0;
    for (auto _ : state) {
        FirstUseFaults faults;
        if (!firstUseInNewProcess(freshAudioThread, faults)) {
            state.SkipWithError("the scenario's process failed");
            return;
        }
        sum.setUp += faults.setUp;
        sum.first += faults.first;
        sum.later += faults.later;
        firstMinorMax = std::max(firstMinorMax, faults.first.minor);
    }
    const auto average = [&](long total) {
        return benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
    };
    state.counters["setup_minor"] = average(sum.setUp.minor);
    state.counters["first_minor"] = average(sum.first.minor);
    state.counters["first_minor_max"] = static_cast<double>(firstMinorMax);
    state.counters["first_major"] = average(sum.first.major);
    state.counters["later_minor"] = average(sum.later.minor);
    state.counters["later_major"] = average(sum.later.major);
}
BENCHMARK(BM_FirstUseFaults)->ArgName("new_audio_thread")->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kChildOption, std::strlen(kChildOption)) == 0) {
        return runFirstUse(std::strcmp(argv[1] + std::strlen(kChildOption), "1") == 0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
