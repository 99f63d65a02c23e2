#include "rure/platform/capture/store_sink.hpp"

namespace rure::platform::capture {

rerud::base::expected<void, std::string> StoreActivitySampleSink::save(const ActivitySample& sample) {
    auto r = store_.insert_activity_sample(sample.app_bundle_id, sample.app_name, sample.window_title,
                                           sample.timestamp.value_or(UtcDateTime::now()));
    if (!r) return rerud::base::unexpected(r.error().text());
    return {};
}

rerud::base::expected<void, std::string> StoreActivitySampleSink::prune_before(UtcDateTime cutoff) {
    const auto reference = cutoff.plus(ActivityCapture::kRetention.count()).value_or(UtcDateTime::max());
    auto r = store_.prune_activity_samples(reference);
    if (!r) return rerud::base::unexpected(r.error().text());
    return {};
}

}  // namespace rure::platform::capture
