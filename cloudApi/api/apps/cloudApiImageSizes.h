// The image sizes offered for 3ds Max jobs, shared with LightWave's choice
// table (which puts "<default>" first). A literal, so that both tables are
// constant data.
#pragma once

// Lists image sizes as one comma-separated string literal that the preprocessor pastes into a
// table, where the compiler joins it with neighbouring literals. It has no comma at either end,
// which is why LightWave's prefix "<default>," brings its own. Some entries are cut across lines,
// as in "D1 NTSC (720 x " and "486),", so the blank before the closing quote is part of the entry.
// Names repeat with different sizes, such as HDTV at 1280 x 720 and 1920 x 1080, so only the whole
// entry tells them apart. Every line but the last needs its backslash as the final character.
#define KRV_CLOUD_3DSMAX_IMAGE_SIZES                                                                         \
    "CGA (320 x 200),VGA (640 x 480),SVGA (800 x 600),XGA (1024 x 768),SXGA (1280 x 1024),D1 NTSC (720 x "   \
    "486),"                                                                                                  \
    "D1 NTSC Widescreen (720 x 486),D1 Widescreen PVR PROXY (720 x 366),D2 NTSC (752 x 480),D1 PAL (720 x "  \
    "576),"                                                                                                  \
    "D1 PAL Widescreen (720 x 576),D1 PAL Widescreen (1024 x 576),D2 PAL (752 x 576),HDTV (1280 x 720),"     \
    "HDTV (1920 x 1080),35mm Full Screen 3K (3072 x 2304),35mm Full Screen 4K (4096 x 3072),"                \
    "35mm Full Screen 4K Cineon (4096 x 3112),35mm Full Screen Super 1.85 3K (3072 x 1660),"                 \
    "35mm Full Screen Super 1.85 4K (4096 x 2216),35mm Full Screen Super 1.85 4K Cineon (4096 x 2244),"      \
    "35mm Full Screen 70mm 2.2:1 AR 3K (3072 x 1400),35mm Full Screen 70mm 2.2:1 AR 4K (4096 x 1864),"       \
    "35mm Full Screen 70mm 2.2:1 AR 4K Cineon (4096 x 1888),35mm Full Screen Super 35 3K (3072 x 1284),"     \
    "35mm Full Screen Super 35 4K (4096 x 1708),35mm Full Screen Super 35 4K Cineon (4096 x 1732),"          \
    "35mm Academy 3K (3072 x 2240),35mm Academy 4K (4096 x 2988),35mm Academy 4K Cineon (3656 x 2664),"      \
    "35mm Academy 1.66 3K (3072 x 1848),35mm Academy 1.66 4K (4096 x 2464),"                                 \
    "35mm Academy 1.66 4K Cineon (3656 x 2200),35mm Academy 1.78 3K (3072 x 1724),"                          \
    "35mm Academy 1.78 4K (4096 x 2300),35mm Academy 1.78 4K Cineon (3656 x 2052),"                          \
    "35mm Academy 1.85 3K (3072 x 1660),35mm Academy 1.85 4K (4096 x 2212),"                                 \
    "35mm Academy 1.85 4K Cineon (3656 x 1976),35mm PanaVision 3K (3072 x 2604),35mm PanaVision 4K (4096 x " \
    "3472),"                                                                                                 \
    "35mm VistaVision 3K (3072 x 2052),35mm VistaVision 4K (4096 x 2732),35mm VistaVision 4K Cineon (6144 "  \
    "x 4096),"                                                                                               \
    "65mm 5 PERF 3K (3072 x 1348),65mm 5 PERF 4K (4096 x 1796),65mm 8 PERF 3K (3072 x 2200),"                \
    "65mm 8 PERF 4K (4096 x 2936),65mm 15 PERF 3K (3072 x 2296),65mm 15 PERF 4K (4096 x 3060)"
