/*
 * Runs a small convolutional upscaling network on the CPU: 3×3 convolutions with optional PReLU,
 * then a pixel shuffle added to the enlarged input. The constructor picks one of two paths:
 * Winograd layers prepared once for every tile size, or oneDNN primitives compiled per size into a
 * Plan and cached under a mutex. On both paths a call alternates between two activation buffers
 * and ends in shuffleAdd, which reads the last result through strides so that either path's layout
 * fits. Buffers belong to one call at a time, while weights and plans are shared between calls.
 * Failures of oneDNN leave as EstimateError.
 */
#include "engine/ai/DnnlNetwork.h"

#include "engine/Parallel.h"
#include "engine/ai/EstimateError.h"
#include "engine/ai/Winograd.h"
#include "platform/ProcessInfo.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pelorin::engine::ai {

namespace {

using dnnl::memory;
using tag = memory::format_tag;
using dt = memory::data_type;

// Built once on first use, which C++ makes thread-safe for a local static. Plans and the memories
// of each run must belong to the same engine, so both take it from here.
dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// libdnnl runs on libgomp; its thread-count control is looked up at run time so the engine
// needs no OpenMP compiler flags. The count applies to parallel regions this thread starts.
class ThreadScope {
public:
    // Both functions must be found before anything is changed, because a count that cannot be read
    // back could not be restored. If either is missing, previous_ stays 0 and the destructor does
    // nothing.
    explicit ThreadScope(int threads) {
        static auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        static auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        set_ = set;
        if (set_ && get) {
            previous_ = get();
            set_(threads);
        }
    }
    ~ThreadScope() {
        if (set_ && previous_ > 0) {
            set_(previous_);
        }
    }
    // A copy would restore the old count a second time, possibly in the middle of another scope.
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    void (*set_)(int) = nullptr;
    int previous_ = 0;
};

// Runs body(begin, end) over [0, count) split evenly across the same OpenMP team oneDNN uses
// (through libgomp's entry point), so our loops between primitives do not wake a second pool of
// threads against it. Falls back to the shared pool without libgomp.
void teamFor(int threads, int count, const std::function<void(int, int)>& body) {
    using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
    // Each lookup happens once per process, as the pointers are static. All three must be present
    // for the team path to be used.
    static auto parallel = reinterpret_cast<Parallel>(dlsym(RTLD_DEFAULT, "GOMP_parallel"));
    static auto threadNum = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_thread_num"));
    static auto numThreads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_num_threads"));
    if (count <= 0) {
        return;
    }
    // One thread runs the body directly on the caller. Only a missing libgomp entry with several
    // threads goes to the shared pool, in chunks of count / threads but at least 1.
    if (!parallel || !threadNum || !numThreads || threads <= 1) {
        if (threads <= 1) {
            body(0, count);
        } else {
            parallelChunks(&platform::ThreadPool::shared(), count, std::max(1, count / threads), body);
        }
        return;
    }
    struct Job {
        const std::function<void(int, int)>* body;
        int count;
        int (*threadNum)();
        int (*numThreads)();
    } job{&body, count, threadNum, numThreads};
    // GOMP_parallel returns only after the whole team has finished, so `job` and the caller's body
    // can stay on this stack frame.
    parallel(
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            const int n = j->numThreads(), t = j->threadNum();
            // Neighbouring threads compute the same boundary, so the ranges meet without gaps or
            // overlap: 10 items on 4 threads give 0–2, 2–5, 5–7 and 7–10. The product is taken in
            // long long so that it cannot overflow int. With fewer items than threads some ranges
            // are empty and are skipped. The team size is asked for again here since libgomp may
            // grant fewer threads than requested.
            const int begin = int((long long)j->count * t / n), end = int((long long)j->count * (t + 1) / n);
            if (begin < end) {
                (*j->body)(begin, end);
            }
        },
        &job, unsigned(threads), 0);
}

// In-place PReLU on channels-last floats: `pixels` pixels of `channels` values each, rows of
// pixels split over the convolution's own OpenMP team. Run on one thread, these passes were a
// third of a tile's time while the team's threads spun idle beside it.
void applyPrelu(int threads, float* data, std::size_t pixels, int channels, const std::vector<float>& slopes) {
    // A single slope is spread over all channels, so the inner loop can index by channel without a
    // branch. Otherwise `slopes` must hold at least `channels` values.
    std::vector<float> perChannel(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        perChannel[std::size_t(c)] = slopes.size() == 1 ? slopes[0] : slopes[std::size_t(c)];
    }
    const float* s = perChannel.data();
    constexpr int grain = 1024; // pixels per piece
    // Rounded up so a partial piece counts: 2500 pixels make 3 pieces, the last covering pixels
    // 2048 to 2499.
    const int pieces = int((pixels + grain - 1) / grain);
    teamFor(threads, pieces, [&](int begin, int end) {
        // Only the final piece can reach past the data, and this clamp ends it at the true pixel
        // count.
        const std::size_t last = std::min(pixels, std::size_t(end) * grain);
        for (std::size_t px = std::size_t(begin) * grain; px < last; ++px) {
            float* v = data + px * std::size_t(channels);
            // Branch-free so it vectorises; equal to x > 0 ? x : s·x.
            for (int c = 0; c < channels; ++c) {
                v[c] = std::max(v[c], 0.0f) + s[c] * std::min(v[c], 0.0f);
            }
        }
    });
}

// Where the last layer's result lies: channel c of pixel (y, x) is at
// base + y·row + x·pixel + c·channel.
struct Detail {
    const float* base;
    // Strides are counted in floats, not bytes.
    std::size_t row, pixel, channel;
};

// Pixel shuffle of the last result plus the nearest-neighbour ×r of the planar input.
void shuffleAdd(int threads, const Detail& detail, const float* input, int h, int w, int channels, int r,
                float* output) {
    // The work is split over output rows of all channels together, so each row is written by
    // exactly one thread and no locking is needed. `output` is planar, channels × H × W, and must
    // not overlap `input`, which is still being read while rows are written.
    const std::size_t plane = std::size_t(h) * std::size_t(w);
    const int H = h * r, W = w * r;
    teamFor(threads, channels * H, [&](int begin, int end) {
        for (int row = begin; row < end; ++row) {
            // With h = 4 and r = 2, H is 8, so row 13 is channel 1, output row 5. That comes from
            // input row y = 2 and sub-row i = 1.
            int c = row / H, Y = row % H;
            int y = Y / r, i = Y % r;
            float* out = output + (std::size_t(c) * std::size_t(H) + std::size_t(Y)) * std::size_t(W);
            const float* in = input + std::size_t(c) * plane + std::size_t(y) * std::size_t(w);
            for (int j = 0; j < r; ++j) {
                // Each output channel owns r² consecutive detail channels, ordered by sub-row and
                // then sub-column. For c = 1, i = 1 and r = 2 these are channels 6 and 7, which
                // fill the even and odd columns of the output row.
                const std::size_t ch = std::size_t(c * r * r + i * r + j);
                const float* d = detail.base + std::size_t(y) * detail.row + ch * detail.channel;
                for (int x = 0; x < w; ++x) {
                    // in[x] is reused for each j, and the same input row serves r output rows,
                    // which is what makes the added image a nearest-neighbour enlargement.
                    out[std::size_t(x) * std::size_t(r) + std::size_t(j)] = d[std::size_t(x) * detail.pixel] + in[x];
                }
            }
        }
    });
}

// Both sides may be 1 to 4096 inclusive. The message gives width before height, the reverse of the
// parameter order.
void checkSize(int h, int w) {
    if (h < 1 || w < 1 || h > 4096 || w > 4096) {
        throw EstimateError::badModel("tile size " + std::to_string(w) + " × " + std::to_string(h) +
                                      " is outside the runner's range");
    }
}

// Callers see one error type for a network that cannot run, whichever library call raised it.
[[noreturn]] void dnnlFailed(const dnnl::error& e) {
    throw EstimateError::badModel(std::string("oneDNN: ") + e.what());
}

} // namespace

std::string dnnlVersion() {
    const dnnl_version_t* v = dnnl::version();
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

// Everything compiled for one tile size. It is filled in by plan() and only read afterwards, so
// simultaneous runs can share it; whatever a run writes to lives in that run's own buffers.
struct DnnlNetwork::Plan {
    int h = 0, w = 0;
    struct Step {
        dnnl::convolution_forward conv;
        dnnl::convolution_forward::primitive_desc pd;
        // Held in the layouts the kernels chose, not in the graph's order. `slopes` and
        // `activation` are set only when oneDNN performs the PReLU; with ownPrelu the values are
        // in slopeValues instead.
        memory weights, bias, slopes;
        dnnl::prelu_forward activation;
        memory::desc activationScratch;
        bool prelu = false;
        // Channels-last results get our own PReLU loop (oneDNN's is a slow extra pass there).
        bool ownPrelu = false;
        std::vector<float> slopeValues;
        int channels = 0;
    };
    std::vector<Step> steps;
    memory::desc userInput;
    std::optional<dnnl::reorder> inputReorder;
    std::optional<dnnl::reorder> outputReorder;
    // Set only together with outputReorder.
    memory::desc outputDesc;
    bool lastChannelsLast = false;
    // The largest first-layer source or layer result, in the kernels' own layouts. Either of a
    // run's two buffers may have to hold any of them.
    std::size_t activationBytes = 0;
    // The maximum over the steps rather than their sum, because steps run one after another and
    // reuse the same scratchpad.
    std::size_t scratchBytes = 0;
    std::string implementation;
};

// The Winograd form of the network. Layers do not depend on the tile size; only the workspaces do.
struct DnnlNetwork::Transformed {
    std::vector<winograd::Layer> layers;
    int maxChannels = 0;

    // Two frames used in turn and the transforms' working memory of one call.
    struct Workspace {
        int h = 0, w = 0;
        winograd::Floats a, b;
        winograd::Scratch scratch;
    };
    // Workspaces of finished calls, handed to the next call of the same size: fresh pages cost
    // a fault and the kernel's zeroing each, an eighth of a tile's time. Calls at the same time
    // each take their own.
    std::unique_ptr<Workspace> take(int h, int w, int threads) const {
        {
            // The lock covers just the search, so a new workspace is allocated without holding up
            // other calls. Only h and w are compared, which suffices because the caller passes the
            // network's fixed thread count each time.
            std::lock_guard guard(lock);
            for (auto it = idle.begin(); it != idle.end(); ++it) {
                if ((*it)->h == h && (*it)->w == w) {
                    auto found = std::move(*it);
                    idle.erase(it);
                    return found;
                }
            }
        }
        // Both frames are sized for the widest layer since they swap roles after each convolution.
        const winograd::Frame largest{h, w, maxChannels};
        return std::make_unique<Workspace>(Workspace{h, w, winograd::Floats(largest.floats()),
                                                     winograd::Floats(largest.floats()),
                                                     winograd::Scratch(threads, maxChannels)});
    }
    void give(std::unique_ptr<Workspace> workspace) const {
        std::lock_guard guard(lock);
        // The latest workspace goes to the front, so beyond the limit the one returned longest ago
        // is dropped, for example after the tile size changes.
        idle.insert(idle.begin(), std::move(workspace));
        if (idle.size() > kIdleWorkspaces) {
            idle.pop_back();
        }
    }

    // Limits only what is kept between calls; any number may be in use at once.
    static constexpr std::size_t kIdleWorkspaces = 2;
    mutable std::mutex lock;
    mutable std::vector<std::unique_ptr<Workspace>> idle;
};

// A linear search of the shared name table; a policy missing from it yields "unknown" rather than
// an error.
std::string kernelPolicyName(KernelPolicy policy) {
    for (const auto& [name, p] : kernelPolicyNames) {
        if (p == policy) return std::string(name);
    }
    return "unknown";
}

// The inverse lookup over the same table. The match is exact, including case.
std::optional<KernelPolicy> kernelPolicyNamed(std::string_view name) {
    for (const auto& [n, policy] : kernelPolicyNames) {
        if (n == name) return policy;
    }
    return std::nullopt;
}

// Rejects a null or empty graph, so later code may use the first and last layer without checking.
// A processor count of 0 is raised to 1. The Winograd path is taken only if the policy is not
// referenceKernels and both the machine and the graph suit it; jitOneThread may therefore use it
// too, on a single thread.
DnnlNetwork::DnnlNetwork(std::shared_ptr<const ModelGraph> graph, KernelPolicy policy)
    : graph_(std::move(graph)), policy_(policy),
      threads_(policy == KernelPolicy::jitOneThread ? 1 : int(std::max(1u, platform::process::processorCount()))) {
    if (!graph_ || graph_->convs.empty()) {
        throw EstimateError::badModel("the network has no layers");
    }
    if (policy_ != KernelPolicy::referenceKernels && winograd::available() && winograd::fits(*graph_)) {
        auto t = std::make_unique<Transformed>();
        for (std::size_t i = 0; i < graph_->convs.size(); ++i) {
            const ConvLayer& c = graph_->convs[i];
            // The flag marks the first layer, which runTransformed feeds through convolveFirst
            // from the planar input rather than from a frame.
            t->layers.push_back(winograd::prepare(c, i == 0));
            t->maxChannels = std::max({t->maxChannels, c.inChannels, c.outChannels});
        }
        transformed_ = std::move(t);
        implementation_ = winograd::implementationName();
    }
}

// Defined here because Plan and Transformed are complete types at this point.
DnnlNetwork::~DnnlNetwork() = default;

// Returns the cached plan for h × w or builds it. The mutex is held during the build, so
// simultaneous first calls for one size build it once, and requests for other sizes wait as well.
// If building throws, nothing is stored and the next call tries again.
std::shared_ptr<DnnlNetwork::Plan> DnnlNetwork::plan(int h, int w) const {
    checkSize(h, w);
    std::lock_guard lock(mutex_);
    if (auto it = plans_.find({h, w}); it != plans_.end()) {
        return it->second;
    }
    // Must precede the creation of primitives: oneDNN divides the work and sizes scratchpads for
    // the thread count it sees then. run() sets the same count before executing.
    ThreadScope threads(threads_);
    auto p = std::make_shared<Plan>();
    p->h = h;
    p->w = w;
    auto& eng = cpuEngine();
    try {
        dnnl::stream stream(eng);
        memory::desc src;
        const auto& convs = graph_->convs;
        for (std::size_t i = 0; i < convs.size(); ++i) {
            const ConvLayer& c = convs[i];
            bool last = i + 1 == convs.size();
            memory::dims srcDims{1, c.inChannels, h, w}, dstDims{1, c.outChannels, h, w};
            // The first layer lets the kernel choose its source layout. Each later layer must
            // accept the layout the previous one produced, so no reorder is needed between layers.
            memory::desc srcMd = i == 0 ? memory::desc(srcDims, dt::f32, tag::any) : src;
            memory::desc wMd({c.outChannels, c.inChannels, 3, 3}, dt::f32, tag::any);
            memory::desc bMd({c.outChannels}, dt::f32, tag::a);
            memory::desc dstMd(dstDims, dt::f32, tag::any);
            // Stride 1 with padding 1 on every side keeps the size under a 3×3 kernel (h + 2 − 3 +
            // 1 = h), so one h and w hold for all layers.
            dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                                 dnnl::algorithm::convolution_direct, srcMd, wMd, bMd, dstMd, {1, 1},
                                                 {1, 1}, {1, 1});
            dnnl::primitive_attr attr;
            // With the scratchpad supplied by the caller, the primitive keeps no working memory of
            // its own, and simultaneous runs can execute it with separate buffers.
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            bool prelu = !c.preluSlopes.empty();
            // oneDNN 2.6 has no JIT convolution with a fused PReLU post-op (it falls back to the
            // reference kernel), so PReLU runs as its own in-place primitive on the blocked result.
            dnnl::convolution_forward::primitive_desc pd(desc, attr, eng);
            if (policy_ == KernelPolicy::referenceKernels) {
                // Walk the implementation list to the reference kernels.
                while (std::string(pd.impl_info_str()).rfind("ref", 0) != 0) {
                    // next_impl() advances pd itself to the following implementation and returns
                    // false at the end of the list.
                    if (!pd.next_impl()) {
                        throw EstimateError::badModel("oneDNN offers no reference convolution");
                    }
                }
            }
            // Filled by position, with the empty braces standing for weights through
            // activationScratch. A member inserted before `prelu` in Step shifts these values.
            Plan::Step step{dnnl::convolution_forward(pd), pd, {}, {}, {}, {}, {}, prelu};
            // Weights: our OIHW floats reordered once into the kernel's own layout.
            memory userW({{c.outChannels, c.inChannels, 3, 3}, dt::f32, tag::oihw}, eng,
                         const_cast<float*>(c.weights.data()));
            step.weights = memory(pd.weights_desc(), eng);
            dnnl::reorder(userW, step.weights).execute(stream, userW, step.weights);
            step.bias = memory(pd.bias_desc(), eng);
            // A plain copy is enough because the bias was requested as a simple one-dimensional
            // array, unlike the weights, whose layout the kernel chooses.
            std::memcpy(step.bias.get_data_handle(), c.bias.data(), c.bias.size() * sizeof(float));
            const memory::desc nhwc(dstDims, dt::f32, tag::nhwc);
            // applyPrelu steps through memory as pixels of `channels` values, so the result must
            // match plain channels-last exactly. Any other layout goes to oneDNN's PReLU.
            step.ownPrelu = prelu && pd.dst_desc() == nhwc;
            if (prelu && step.ownPrelu) {
                step.slopeValues = c.preluSlopes;
            } else if (prelu) {
                // A single slope gets a 1×1×1×1 shape, which broadcasts over the whole result;
                // otherwise there is one slope per channel.
                memory::dims sd = c.preluSlopes.size() == 1 ? memory::dims{1, 1, 1, 1}
                                                            : memory::dims{1, c.outChannels, 1, 1};
                memory::desc slopeMd(sd, dt::f32, tag::abcd);
                dnnl::prelu_forward::desc pdesc(dnnl::prop_kind::forward_inference, pd.dst_desc(), slopeMd);
                dnnl::primitive_attr pattr;
                pattr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
                dnnl::prelu_forward::primitive_desc ppd(pdesc, pattr, eng);
                if (policy_ == KernelPolicy::referenceKernels) {
                    // Unlike the convolution search, running out of implementations is no error
                    // here: the last one in the list is kept.
                    while (std::string(ppd.impl_info_str()).rfind("ref", 0) != 0 && ppd.next_impl()) {}
                }
                step.slopes = memory(ppd.weights_desc(), eng);
                memory userSlopes(slopeMd, eng, const_cast<float*>(c.preluSlopes.data()));
                dnnl::reorder(userSlopes, step.slopes).execute(stream, userSlopes, step.slopes);
                step.activation = dnnl::prelu_forward(ppd);
                step.activationScratch = ppd.scratchpad_desc();
                p->scratchBytes = std::max(p->scratchBytes, ppd.scratchpad_desc().get_size());
            }
            if (i == 0) {
                p->userInput = memory::desc(srcDims, dt::f32, tag::nchw);
                // The caller's input is planar. A reorder is created only when the first kernel
                // wants something else; otherwise run() hands the caller's memory straight to it.
                if (pd.src_desc() != p->userInput) {
                    p->inputReorder = dnnl::reorder(
                        dnnl::reorder::primitive_desc(eng, p->userInput, eng, pd.src_desc()));
                }
                // The reordered input occupies one of the two activation buffers, so its size
                // counts too.
                p->activationBytes = std::max(p->activationBytes, pd.src_desc().get_size());
            }
            // The index is 1, or 0 when the network has a single layer.
            if (i == std::min<std::size_t>(1, convs.size() - 1)) { // a body convolution speaks for the network
                p->implementation = pd.impl_info_str();
            }
            p->activationBytes = std::max(p->activationBytes, pd.dst_desc().get_size());
            p->scratchBytes = std::max(p->scratchBytes, pd.scratchpad_desc().get_size());
            step.channels = c.outChannels;
            if (last) {
                // Our pixel shuffle reads the last result planar or channels-last.
                memory::desc nchw(dstDims, dt::f32, tag::nchw);
                p->lastChannelsLast = pd.dst_desc() == nhwc;
                // A blocked layout cannot be described by Detail's fixed strides, so only then is
                // a final reorder to planar added.
                if (!p->lastChannelsLast && pd.dst_desc() != nchw) {
                    p->outputReorder = dnnl::reorder(dnnl::reorder::primitive_desc(eng, pd.dst_desc(), eng, nchw));
                    p->outputDesc = nchw;
                }
            }
            // Passes this result's layout on as the next layer's required source.
            src = pd.dst_desc();
            p->steps.push_back(std::move(step));
        }
        stream.wait();
    } catch (const dnnl::error& e) {
        dnnlFailed(e);
    }
    // Still under the mutex, as info() reads this string. It names the plan built last; a cache
    // hit leaves it unchanged.
    implementation_ = p->implementation;
    plans_.emplace(std::make_pair(h, w), p);
    return p;
}

// Lets a caller pay for compilation before the first run. The Winograd path has nothing to build
// per size, so only the range is checked.
void DnnlNetwork::prepare(int h, int w) const {
    if (transformed_) {
        checkSize(h, w);
        return;
    }
    plan(h, w);
}

void DnnlNetwork::runTransformed(const float* input, int h, int w, float* output) const {
    checkSize(h, w);
    const auto& layers = transformed_->layers;
    // Held by unique_ptr, so if a later step throws, the workspace is freed rather than returned
    // to the idle list.
    auto workspace = transformed_->take(h, w, threads_);
    const winograd::ForEach forEach = [this](int count, const std::function<void(int, int)>& body) {
        teamFor(threads_, count, body);
    };
    ThreadScope threads(threads_);
    float* src = workspace->a.data();
    float* dst = workspace->b.data();
    // The first layer reads the planar input and fills frame a. Each later one reads src, writes
    // dst and swaps, so src is always the newest result: three layers write a, b, a.
    winograd::convolveFirst(layers[0], input, h, w, src, forEach);
    for (std::size_t i = 1; i < layers.size(); ++i) {
        winograd::convolve(layers[i], src, h, w, dst, workspace->scratch, forEach);
        std::swap(src, dst);
    }
    const winograd::Frame last{h, w, layers.back().outChannels};
    const std::size_t lastChannels = std::size_t(last.channels);
    // The start offset and row length come from Frame rather than from w, so the strides follow
    // the frame's own geometry. Pixels are channels-last, hence a channel stride of 1.
    const Detail detail{src + last.at(0, 0), std::size_t(last.columns()) * lastChannels, lastChannels, 1};
    shuffleAdd(threads_, detail, input, h, w, graph_->outputChannels(), graph_->upscale, output);
    // Only after shuffleAdd, because `detail` points into this workspace and another call could
    // take it at once.
    transformed_->give(std::move(workspace));
}

// `input` is planar at h × w and `output` planar at r times both sides. They must not overlap,
// since the input is read again for the final addition.
void DnnlNetwork::run(const float* input, int h, int w, float* output) const {
    if (transformed_) {
        runTransformed(input, h, w, output);
        return;
    }
    auto p = plan(h, w);
    ThreadScope threads(threads_);
    auto& eng = cpuEngine();
    const int r = graph_->upscale;
    const int channels = graph_->outputChannels();
    // Two activation buffers used in turn, one scratchpad; all per call, so run() is re-entrant.
    const std::size_t floats = p->activationBytes / sizeof(float) + 16;
    // Left uninitialised on purpose of cost: each buffer is written by a reorder or a step before
    // it is read.
    auto storageA = std::make_unique_for_overwrite<float[]>(floats),
         storageB = std::make_unique_for_overwrite<float[]>(floats);
    auto scratchStorage = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(p->scratchBytes, 1));
    struct Buffer {
        float* ptr;
        float* data() const { return ptr; }
    } bufA{storageA.get()}, bufB{storageB.get()};
    struct Bytes {
        std::uint8_t* ptr;
        std::uint8_t* data() const { return ptr; }
    } scratch{scratchStorage.get()};
    // Even steps write A and odd steps write B, so an even number of steps ends in B; three steps
    // go A, B, A.
    bool lastInB = p->steps.size() % 2 == 0;
    try {
        dnnl::stream stream(eng);
        memory user(p->userInput, eng, const_cast<float*>(input));
        memory src = user;
        if (p->inputReorder) {
            // Goes into B because step 0 writes A.
            src = memory(p->steps[0].pd.src_desc(), eng, bufB.data());
            p->inputReorder->execute(stream, user, src);
        }
        for (std::size_t i = 0; i < p->steps.size(); ++i) {
            const auto& s = p->steps[i];
            float* dstPtr = (i % 2 == 0) ? bufA.data() : bufB.data();
            memory dst(s.pd.dst_desc(), eng, dstPtr);
            memory pad(s.pd.scratchpad_desc(), eng, scratch.data());
            std::unordered_map<int, memory> args{{DNNL_ARG_SRC, src},
                                                 {DNNL_ARG_WEIGHTS, s.weights},
                                                 {DNNL_ARG_BIAS, s.bias},
                                                 {DNNL_ARG_DST, dst},
                                                 {DNNL_ARG_SCRATCHPAD, pad}};
            s.conv.execute(stream, args);
            if (s.prelu && s.ownPrelu) {
                // applyPrelu is not part of the stream, so the convolution must have finished
                // before the loop changes its result.
                stream.wait();
                applyPrelu(threads_, dstPtr, std::size_t(h) * std::size_t(w), s.channels, s.slopeValues);
            } else if (s.prelu) {
                // Source and destination are the same memory, so the PReLU leaves the A/B
                // alternation undisturbed. It can reuse the scratchpad since the convolution
                // before it no longer needs it.
                s.activation.execute(stream, {{DNNL_ARG_SRC, dst},
                                              {DNNL_ARG_WEIGHTS, s.slopes},
                                              {DNNL_ARG_DST, dst},
                                              {DNNL_ARG_SCRATCHPAD, memory(s.activationScratch, eng, scratch.data())}});
            }
            src = dst;
        }
        if (p->outputReorder) {
            // The planar copy goes into the buffer that does not hold the last result, and lastInB
            // is flipped to follow it.
            float* planar = (p->steps.size() % 2 == 1) ? bufB.data() : bufA.data();
            memory out(p->outputDesc, eng, planar);
            p->outputReorder->execute(stream, src, out);
            lastInB = !lastInB;
        }
        stream.wait();
    } catch (const dnnl::error& e) {
        dnnlFailed(e);
    }
    // Pixel shuffle of the last result plus the nearest-neighbour ×r of the input.
    const float* last = lastInB ? bufB.data() : bufA.data();
    const int lastChannels = channels * r * r;
    const std::size_t plane = std::size_t(h) * std::size_t(w);
    // For w = 64 and 12 channels, channels-last gives strides of 768 per row, 12 per pixel and 1
    // per channel. Planar gives 64, 1 and h · 64.
    const Detail detail = p->lastChannelsLast
                              ? Detail{last, std::size_t(w) * std::size_t(lastChannels), std::size_t(lastChannels), 1}
                              : Detail{last, std::size_t(w), 1, plane};
    shuffleAdd(threads_, detail, input, h, w, channels, r, output);
}

// Takes the mutex because plan() may be writing implementation_. On the oneDNN path that name is
// filled in only once a plan has been built.
ExecutionInfo DnnlNetwork::info() const {
    std::lock_guard lock(mutex_);
    return ExecutionInfo{"oneDNN", dnnlVersion(), implementation_, threads_};
}

} // namespace pelorin::engine::ai
