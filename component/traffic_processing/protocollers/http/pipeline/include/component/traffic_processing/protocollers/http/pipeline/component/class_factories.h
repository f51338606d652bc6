#pragma once
// The factories behind uvoCreateObject. Each writes the new object (one reference) through
// `out` and throws on failure.
#include <cstdint>

#include "component/uvo/rtl/objclient.h"
#include "component/uvo/rtl/object.h"

namespace traffic_processing::protocollers::http {
constexpr std::uint32_t kInterceptorClassId = 0x5B353A5E;
void CreateInterceptor(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
}  // namespace traffic_processing::protocollers::http

namespace traffic_processing::protocollers::http::pipeline {
constexpr std::uint32_t kPipelineClassId = 0xD6924075;
constexpr std::uint32_t kPipeline2ClassId = 0x3A6CA9FE;
// The record's settings pointer must not be null.
void CreatePipeline(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
void CreatePipeline2(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
}  // namespace traffic_processing::protocollers::http::pipeline

namespace zul {
constexpr std::uint32_t kPipelineProxyClassId = 0xA3533AF5;
constexpr std::uint32_t kPipeline2ProxyClassId = 0x6A93AA7F;
constexpr std::uint32_t kInterceptorProxyClassId = 0x543C490B;
// The settings tag that a PipelineProxy puts in the record of its own Pipeline.
constexpr std::uint32_t kPipelineProxySettingsTag = 0x4E2B3969;
void CreatePipelineProxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
void CreatePipeline2Proxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
void CreateInterceptorProxy(uvo::IObject** out, const uvo::ObjectCreationParameters& params);
}  // namespace zul
