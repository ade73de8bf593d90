// The overlay pictures the cloud names: a camera-name picture or a logo for
// one resolution, downloaded into the resource folder and handed to the
// product's video callback. A picture whose MD5 is already the one given is
// not fetched again; a failed download leaves the old picture as it was.
//
// Results: 0 when the picture is in place (or nothing was to do), -1 when
// the resource folder is unusable or the download failed, else the video
// callback's result.
#pragma once

#include <string>

// Kinds of picture: the camera-name overlay ("osdname_<name>", video
// operation 19) and the logo ("logo_<name>", video operation 36).
constexpr int kDynamicLogoKindName = 0;
constexpr int kDynamicLogoKindLogo = 1;

// Image type codes the product understands.
constexpr int kDynamicLogoImageZl = 1;
constexpr int kDynamicLogoImageBmp = 2;
constexpr int kDynamicLogoImageJpg = 3;

// Brings one picture up to date. md5 may be null or empty (no skip); name
// is the resolution's member name ("720P"), resolution its flag.
int check_updata_dynamic_logo(const char* url, const char* md5, int kind, int imageType, int resolution,
                              const char* name);

// The device path of a picture in the resource folder; "" when the folder is
// unset or the kind unknown.
std::string DynamicLogoPath(int kind, const char* name);
