// The services a host that carries real connections gives the module for connections tunnelled
// through HTTP/2 CONNECT: detectors of the module's own registered factory, and a listener that
// ignores what it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "component/traffic_processing/traffic_monitor/protocol_detector_interface.h"
#include "component/traffic_processing/traffic_monitor/tcp_listener_interface.h"
#include "module_fixture.h"
#include "testhost/connection_info.h"
#include "testhost/protocol_detector_factory.h"

namespace module_test {
namespace {

namespace tm = traffic_processing::traffic_monitor;

std::uint32_t DetectHttp1(tm::IProtocolDetector& detector) {
  constexpr std::string_view kRequest = "GET /inner HTTP/1.1\r\nHost: tunnel.example\r\n\r\n";
  const auto* begin = reinterpret_cast<const std::uint8_t*>(kRequest.data());
  std::uint32_t verdict = 99;
  EXPECT_EQ(detector.Detect(0, begin, begin + kRequest.size(), &verdict), uvo::sOk);
  return verdict;
}

TEST(TunnelDetectorFactory, ForwardsToItsTargetOnlyWhileItHasOne) {
  auto factory = testhost::make<testhost::TunnelDetectorFactoryImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  tm::IProtocolDetector* detector = nullptr;
  EXPECT_EQ(factory->CreateProtocolDetector(connection.get(), &detector), uvo::eInvalidState);
  EXPECT_EQ(detector, nullptr);

  auto target = testhost::make<testhost::ProtocolDetectorFactoryImpl>();
  target->QueueResult(uvo::sOk);
  target->QueueResult(uvo::eOutOfMemory);
  factory->SetTarget(uvo::ref_ptr<tm::IProtocolDetectorFactory>(target.get()));
  ASSERT_EQ(factory->CreateProtocolDetector(connection.get(), &detector), uvo::sOk);
  ASSERT_NE(detector, nullptr);
  detector->Release();
  detector = nullptr;
  // The target's failure is the answer.
  EXPECT_EQ(factory->CreateProtocolDetector(connection.get(), &detector), uvo::eOutOfMemory);
  EXPECT_EQ(target->connections(), (std::vector<tm::IConnectionInfoEx*>{connection.get(), connection.get()}));

  factory->SetTarget(nullptr);
  EXPECT_EQ(factory->CreateProtocolDetector(connection.get(), &detector), uvo::eInvalidState);
  EXPECT_EQ(target->refs(), 1u);
}

TEST(IgnoringTcpListener, TakesEveryByteAndEndAndKeepsNothing) {
  auto factory = testhost::make<testhost::IgnoringTcpListenerFactoryImpl>();
  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  tm::ITcpListener* raw = nullptr;
  ASSERT_EQ(factory->CreateListener(connection.get(), &raw), uvo::sOk);
  ASSERT_NE(raw, nullptr);
  auto listener = uvo::ref_ptr<tm::ITcpListener>::adopt(raw);
  EXPECT_EQ(factory->created(), 1u);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  const tm::DataRange range{bytes, bytes + sizeof bytes};
  for (std::uint32_t direction : {0u, 1u}) {
    // 0, never 1: a listener that wanted no more would be dropped by the stream processor.
    EXPECT_EQ(listener->ProcessData(&direction, &range), uvo::sOk);
    EXPECT_EQ(listener->EndOfData(&direction), uvo::sOk);
  }
  const std::uint32_t bad = 2;
  EXPECT_EQ(listener->ProcessData(&bad, &range), uvo::eInvalidArgument);
}

// Through the loaded module: the Pipeline takes both services, the tunnel detectors are the
// module's own (HTTP/1 inside is detected), and nothing of the module outlives Stop although
// the Pipeline held the factory that held the module's.
TEST_F(ModuleTest, TunnelsGetTheModulesDetectorsUntilTheHostStops) {
  host_.UseModuleForTunnels();
  StartHost();
  auto& services = host_.pipeline_services();
  EXPECT_EQ(services.tunnel_detector_factory_provider->queries(), 1u);
  EXPECT_EQ(services.tcp_listener_factory_provider->queries(), 1u);
  ASSERT_TRUE(host_.tunnel_detectors()->has_target());

  auto connection = testhost::make<testhost::ConnectionInfoImpl>();
  tm::IProtocolDetector* raw = nullptr;
  ASSERT_EQ(host_.tunnel_detectors()->CreateProtocolDetector(connection.get(), &raw), uvo::sOk);
  ASSERT_NE(raw, nullptr);
  auto detector = uvo::ref_ptr<tm::IProtocolDetector>::adopt(raw);
  EXPECT_EQ(DetectHttp1(*detector), tm::kVerdictDetected);
  detector.reset();
  // The recording double is not what the module got.
  EXPECT_TRUE(services.tunnel_detector_factory->connections().empty());

  EXPECT_TRUE(host_.Stop());
  EXPECT_FALSE(host_.tunnel_detectors()->has_target());
  EXPECT_EQ(host_.tunnel_detectors()->CreateProtocolDetector(connection.get(), &raw), uvo::eInvalidState);
  EXPECT_EQ(ErrorRecords(), 0u);
}

}  // namespace
}  // namespace module_test
