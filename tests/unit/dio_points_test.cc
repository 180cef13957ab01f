// Point calls on network records: cached values, requests for the slot's
// thread and the relay queue. No thread runs here; the test plays its part
// through the slot tables.
#include <gtest/gtest.h>

#include <cstring>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/network.h"

namespace dio {
namespace {

// Records 0 and 1 are COM devices; record 2 (slot 0) a network module and
// record 3 (slot 1) a switched-off one.
class DioPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_dio, 0, sizeof(g_dio));
    g_dio.DevCount = 4;
    g_dio.Devices[0].Kind = DIO_KIND_COM;
    g_dio.Devices[1].Kind = DIO_KIND_COM;
    g_dio.Devices[2].Kind = DIO_KIND_IP;
    g_dio.Devices[3].Kind = DIO_KIND_OFF;
    iComDevs = 2;
    iIpDevs = 2;
    for (int s = 0; s < kMaxIpSlots; ++s)
      ClearSlotRequests(s);
    bIpOn[0] = 1;
    DioDevice& ip = g_dio.Devices[2];
    std::memset(ip.InState, DIO_VALID, sizeof(ip.InState));
    std::memset(ip.OutState, DIO_VALID, sizeof(ip.OutState));
  }
  DioDevice& ip() { return g_dio.Devices[2]; }
  DioDevice& off() { return g_dio.Devices[3]; }
  uint32_t Queue(int k) { return RelQueue[k][0]; }
};

TEST_F(DioPointsTest, ReadIn_LastInputOfConnectedModuleRequestsRefresh) {
  ip().InCounter[4] = 3;
  ip().InNorm[4] = 1;
  uint8_t state = 0, flag = 0;
  EXPECT_EQ(1, ReadInIp(2, 4, &state, &flag));
  EXPECT_EQ(DIO_VALID, state);
  EXPECT_EQ(3, flag);
  EXPECT_EQ(0, bReqIn[0]);
  EXPECT_EQ(1, ReadInIp(2, 5, &state, &flag));
  EXPECT_EQ(1, bReqIn[0]);
  EXPECT_EQ(1, ReadInIp(2, 5, &state, &flag));
  EXPECT_EQ(1, bReqIn[0]);
  EXPECT_EQ(DIO_VALID, state);
}

TEST_F(DioPointsTest, ReadIn_FlagFollowsNormalLevel) {
  // Counter 255: with normal level 0 the flag is counter + 1, wrapping.
  ip().InCounter[0] = 255;
  uint8_t state = 0, flag = 0;
  ip().InNorm[0] = 0;
  ReadInIp(2, 0, &state, &flag);
  EXPECT_EQ(0, flag);
  ip().InNorm[0] = 1;
  ReadInIp(2, 0, &state, &flag);
  EXPECT_EQ(255, flag);
}

TEST_F(DioPointsTest, ReadIn_LastInputOfDisconnectedModuleMarksNoData) {
  bIpOn[0] = 0;
  ip().InCounter[5] = 4;
  ip().InNorm[5] = 0;
  uint8_t state = 0, flag = 0;
  EXPECT_EQ(1, ReadInIp(2, 5, &state, &flag));
  EXPECT_EQ(DIO_NODATA, state);
  EXPECT_EQ(4, flag);  // the bare counter
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(DIO_NODATA, ip().InState[k]);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(DIO_NODATA, ip().OutState[k]);
  EXPECT_EQ(0, bReqIn[0]);
}

TEST_F(DioPointsTest, ReadOut_LastRelayOfConnectedModuleRequestsRefresh) {
  ip().OutValue[2] = 1;
  uint8_t state = 0, value = 0;
  EXPECT_EQ(1, ReadOutIp(2, 2, &state, &value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(0, bReqRel[0]);
  EXPECT_EQ(1, ReadOutIp(2, 3, &state, &value));
  EXPECT_EQ(1, bReqRel[0]);
  bReqRel[0] = 0;
  bIpOn[0] = 0;
  EXPECT_EQ(1, ReadOutIp(2, 3, &state, &value));
  EXPECT_EQ(0, bReqRel[0]);
  EXPECT_EQ(DIO_VALID, state);
}

TEST_F(DioPointsTest, WriteOut_QueuesIntoFirstEmptyEntryAndOverwritesTheLast) {
  EXPECT_EQ(1, WriteOutIp(2, 2, 1));
  EXPECT_EQ(0x31u, Queue(0));
  EXPECT_EQ(1, WriteOutIp(2, 0, 0));
  EXPECT_EQ(1, WriteOutIp(2, 1, 1));
  EXPECT_EQ(1, WriteOutIp(2, 3, 0));
  EXPECT_EQ(1, WriteOutIp(2, 3, 1));
  EXPECT_EQ((std::vector<uint32_t>{0x31, 0x10, 0x21, 0x40, 0x41}),
            (std::vector<uint32_t>{Queue(0), Queue(1), Queue(2), Queue(3), Queue(4)}));
  EXPECT_EQ(1, WriteOutIp(2, 0, 1));
  EXPECT_EQ(0x11u, Queue(4));
  // The thread took entry 1: the next item goes there, ahead of older ones.
  RelQueue[1][0] = 0;
  EXPECT_EQ(1, WriteOutIp(2, 1, 0));
  EXPECT_EQ(0x20u, Queue(1));
  // The write itself changes no state.
  EXPECT_EQ(DIO_VALID, ip().OutState[2]);
  EXPECT_EQ(0, ip().OutValue[2]);
}

TEST_F(DioPointsTest, WriteOut_DisconnectedOrSwitchedOffQueuesNothing) {
  bIpOn[0] = 0;
  bIpOn[1] = 1;  // whatever a switched-off slot's flag says
  EXPECT_EQ(1, WriteOutIp(2, 0, 1));
  EXPECT_EQ(1, WriteOutIp(3, 0, 1));
  for (int k = 0; k < kRelQueueEntries; ++k) {
    EXPECT_EQ(0u, RelQueue[k][0]);
    EXPECT_EQ(0u, RelQueue[k][1]);
  }
}

TEST_F(DioPointsTest, SwitchedOff_ReadsOffAndClearsRequests) {
  bReqIn[1] = 1;
  bReqRel[1] = 1;
  off().OutValue[1] = 1;
  uint8_t state = 0, flag = 9;
  EXPECT_EQ(1, ReadInIp(3, 2, &state, &flag));
  EXPECT_EQ(DIO_OFF, state);
  EXPECT_EQ(0, flag);
  EXPECT_EQ(0, bReqIn[1]);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(DIO_OFF, off().InState[k]);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(DIO_OFF, off().OutState[k]);
  EXPECT_EQ(0, off().InState[6]);

  off().OutState[1] = DIO_NODATA;
  uint8_t value = 9;
  EXPECT_EQ(1, ReadOutIp(3, 1, &state, &value));
  EXPECT_EQ(DIO_OFF, state);
  EXPECT_EQ(0, value);
  EXPECT_EQ(0, bReqRel[1]);
  EXPECT_EQ(DIO_NODATA, off().OutState[1]);  // left as it was
}

TEST_F(DioPointsTest, RecordOutsideTheSlots_IsRefused) {
  // A network record before the COM records (broken order) has no slot.
  g_dio.Devices[0].Kind = DIO_KIND_IP;
  uint8_t state = 0, value = 0;
  EXPECT_EQ(0, ReadInIp(0, 5, &state, &value));
  EXPECT_EQ(DIO_NODATA, state);
  EXPECT_EQ(0, ReadOutIp(0, 3, &state, &value));
  EXPECT_EQ(0, WriteOutIp(0, 0, 1));
  iComDevs = 0;
  g_dio.Devices[12].Kind = DIO_KIND_IP;
  EXPECT_EQ(0, WriteOutIp(12, 0, 1));
}

}  // namespace
}  // namespace dio
