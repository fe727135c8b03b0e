// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "cabinet/EngineFixture.h"
#include "platform/desktop/Services.h"

namespace brixamo::test {
namespace {

using namespace cabstate;

class CabInitTest : public EngineFixture {
  protected:
    QWidget window;
    QLabel* label = new QLabel(&window);
    void SetUp() override {
        EngineFixture::SetUp();
        label->setGeometry(8, 15, 361, 16);
    }
};

TEST_F(CabInitTest, VersionGateAcceptsOnlyTheFiveFamily) {
    const struct {
        const char* version;
        bool accepted;
    } rows[] = {{"5.0", true},   {"5.1", true},  {"5.2", true},   {"6.1", false},
                {"10.0", false}, {"4.0", false}, {"5.10", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        resetEngineState();
        injectVersion(row.version);
        EXPECT_EQ(CabInit(LabelRef(HandleOf(label))), row.accepted);
        // A refused version still leaves everything of the earlier steps in place.
        EXPECT_NE(CabMaker, nullptr);
        EXPECT_EQ(CabLabel.data(), HandleOf(label));
        EXPECT_TRUE(CabEchoOn);
        EXPECT_EQ(CabLabelWidth, 361);
        EXPECT_EQ(CabLabelDC, GetDC(HandleOf(&window)));
        EXPECT_NE(CabLabelDC, 0u);
        EXPECT_EQ(CabOSVersion, row.version);
    }
}

TEST_F(CabInitTest, WithoutALabelNothingIsEchoedAndTheMeasuresStay) {
    CabEchoOn = true;
    CabLabelWidth = 77;
    CabLabelDC = 1234;
    EXPECT_TRUE(CabInit(nullptr));
    EXPECT_FALSE(CabEchoOn);
    EXPECT_EQ(CabLabel.data(), 0u);
    EXPECT_EQ(CabLabelWidth, 77);
    EXPECT_EQ(CabLabelDC, 1234u);
    EXPECT_EQ(CabOSVersion, "5.1");
}

TEST_F(CabInitTest, MissingCompressorFailsBeforeTheLabelIsTouched) {
    auto earlier = std::make_shared<RecordingMaker>();
    CabMaker = earlier;
    unregisterMaker();
    EXPECT_FALSE(CabInit(LabelRef(HandleOf(label))));
    EXPECT_EQ(CabMaker, earlier);  // unchanged
    EXPECT_EQ(CabLabel.data(), 0u);
    EXPECT_FALSE(CabEchoOn);
    EXPECT_TRUE(CabOSVersion.empty());
}

TEST_F(CabInitTest, UnreachableServiceFailsAfterTheCompressorIsMade) {
    SetSetupApiReachable(false);
    EXPECT_FALSE(CabInit(LabelRef(HandleOf(label))));
    EXPECT_NE(CabMaker, nullptr);
    EXPECT_EQ(makersCreated, 1);
    EXPECT_EQ(CabLabel.data(), 0u);
    EXPECT_FALSE(CabEchoOn);
}

TEST_F(CabInitTest, ReplacesAnEarlierCompressor) {
    auto earlier = std::make_shared<RecordingMaker>();
    std::weak_ptr<AutomationObject> watch = earlier;
    CabMaker = std::move(earlier);
    ASSERT_TRUE(CabInit(LabelRef(HandleOf(label))));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(CabMaker.get(), lastMaker);
}

TEST_F(CabInitTest, TerminateReleasesObjectsAndStringsOnly) {
    ASSERT_TRUE(CabInit(LabelRef(HandleOf(label))));
    std::weak_ptr<AutomationObject> maker = CabMaker;
    CabCancel = true;
    CabTarget = "/tmp/out/";
    CabEchoPrefix = "data.cab  --->  ";
    CabFolderFailed = true;
    CabFileTotal = 3;
    const HDC dc = CabLabelDC;
    CabTerminate();
    EXPECT_TRUE(maker.expired());
    EXPECT_EQ(CabLabel.data(), 0u);
    EXPECT_TRUE(CabOSVersion.empty());
    EXPECT_TRUE(CabTarget.empty());
    EXPECT_TRUE(CabEchoPrefix.empty());
    EXPECT_TRUE(CabCancel);
    EXPECT_TRUE(CabEchoOn);
    EXPECT_EQ(CabLabelWidth, 361);
    EXPECT_EQ(CabLabelDC, dc);
    EXPECT_TRUE(CabFolderFailed);
    EXPECT_EQ(CabFileTotal, 3);
    EXPECT_NE(label->parent(), nullptr);  // the label was only borrowed
}

}  // namespace
}  // namespace brixamo::test
