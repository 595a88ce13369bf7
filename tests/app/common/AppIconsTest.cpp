/*
 * Checks the icons chosen for renderer codes, application types and template ids against the
 * program's image resources. Renderer and template icons are compared as images drawn at one size,
 * after asserting that the expected resource loads, because two missing images could compare
 * equal. The fallbacks differ: an unknown renderer code gives a null icon, an unknown application
 * type a question mark, and an unlisted template the logo.
 */
#include "common/appIcons.h"

#include <QList>
#include <QSize>

#include <gtest/gtest.h>

#include "CommonFixture.h"

TEST_F(DialogFunctions, GpuRendererIcons) {
    const char *const paths[] = {
        ":/icons/gpu-icon.png",      ":/icons/redshift-logo.png", ":/icons/gpu-iray.png",
        ":/icons/gpu-otoy.png",      ":/icons/gpu-amd.png",       ":/icons/blender.png",
        ":/icons/gpu-furryball.png", ":/icons/gpu-thea.png",
    };
    for (int code = 0; code < 8; ++code) {
        ASSERT_FALSE(resourceImage(paths[code], 16).isNull()) << paths[code];
        EXPECT_EQ(imageOf(gpuRendererIcon(code), 16), resourceImage(paths[code], 16)) << code;
    }
    // The valid codes are 0 to 7, so 8 and -1 are the nearest values outside on either side.
    EXPECT_TRUE(gpuRendererIcon(8).isNull());
    EXPECT_TRUE(gpuRendererIcon(-1).isNull());
}

TEST_F(DialogFunctions, ApplicationIconPathsAndCache) {
    const struct {
        int type;
        const char *path;
    } cases[] = {
        {0, ":/images/krv_splash.png"}, {9, ":/images/krv_splash.png"},
        {3, ":/icons/3dsmax_icon"},     {8, ":/icons/Adobe After Effects.png"},
        {14, ":/icons/tg4.jpg"},        {24, ":/icons/realflow.png"},
        {28, ":/icons/lightwave.png"},  {38, ":/icons/c4d.png"},
        {37, ":/icons/otoy-logo.png"},  {39, ":/icons/unreal.png"},
        {40, ":/icons/question.png"},   {-1, ":/icons/question.png"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(applicationIconPath(c.type), c.path) << c.type;
    }
    // The range runs one past the type 40 fallback and starts below zero, so types missing from
    // the table above must also lead to an image that loads.
    for (int type = -1; type <= 41; ++type) {
        const QIcon icon = applicationIcon(type);
        // Every path names one of the program's images, whatever its format.
        ASSERT_FALSE(icon.isNull()) << applicationIconPath(type).toStdString();
        // Whatever the size of the source image, the icon offers 16 by 16 only.
        EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)}) << type;
        // The second call is served from the cache: the same icon, not a new one.
        EXPECT_EQ(applicationIcon(type).cacheKey(), icon.cacheKey()) << type;
    }
}

TEST_F(WindowFunctions, TemplateIcons) {
    const struct {
        TEMPLATE_ID templateId;
        const char *path;
    } cases[] = {
        {1, ":/icons/resources/template_icon_maya.png"},
        {3, ":/icons/resources/template_icon_3dsmax.png"},
        {8, ":/icons/resources/template_icon_ae.png"},
        {28, ":/icons/resources/template_icon_lightwave.png"},
        {39, ":/icons/resources/unreal.png"},
        {0, ":/icons/resources/vantorel_logo_128x128.png"},
        {9, ":/icons/resources/vantorel_logo_128x128.png"},
        {11, ":/icons/resources/vantorel_logo_128x128.png"},
        {1000, ":/icons/resources/vantorel_logo_128x128.png"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(resourceImage(c.path, 32).isNull()) << c.path;
        EXPECT_EQ(imageOf(templateIcon(c.templateId), 32), resourceImage(c.path, 32)) << c.templateId;
    }
}
