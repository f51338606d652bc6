#pragma once
// The host's allocator of web-statistics records (0x9CCA5603): a counting allocator that fails
// on demand, under that interface id.
#include "component/traffic_processing/protocollers/http/pipeline/component/host_services.h"
#include "testhost/allocator.h"
#include "testhost/host_object.h"

namespace testhost {

class StatisticsRecordAllocatorImpl
    : public BasicCountingAllocatorImpl<traffic_processing::protocollers::http::pipeline::IStatisticsRecordAllocator> {};

using StatisticsRecordAllocator = HostObject<StatisticsRecordAllocatorImpl>;

}  // namespace testhost
