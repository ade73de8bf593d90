// Runs motion bitmaps and regions on commands read as lines from standard
// input, for the numpy model to check:
//
//   bitmap W H                       a new W x H bitmap
//   cell X Y V                       SetCell; prints "cell 0|1"
//   split W H                        prints "split 0|1 V..." (row-major)
//   regions ROWS COLS S T N L T R B ...
//                                    a new region object and SetDetectParam;
//                                    prints "set 0|1"
//   detect                           prints "detect 0|1 SHARE"
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/common/src/motion/MotionBitmap.h"
#include "src/common/src/motion/MotionRegion.h"

int main() {
    Base::LogSetLevel(7);
    std::unique_ptr<Utils::CMotionBitmap> bitmap;
    std::unique_ptr<Utils::CMotionRegion> regions;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "bitmap") {
            int w = 0, h = 0;
            in >> w >> h;
            bitmap.reset(new Utils::CMotionBitmap(w, h));
        } else if (op == "cell" && bitmap) {
            int x = 0, y = 0, v = 0;
            in >> x >> y >> v;
            printf("cell %d\n", bitmap->SetCell(x, y, v) ? 1 : 0);
        } else if (op == "split" && bitmap) {
            int w = 0, h = 0;
            in >> w >> h;
            std::vector<int> out(w > 0 && h > 0 ? static_cast<size_t>(w) * h : 1);
            bool ok = bitmap->Split(w, h, out.data());
            printf("split %d", ok ? 1 : 0);
            if (ok) {
                for (int v : out) printf(" %d", v);
            }
            printf("\n");
        } else if (op == "regions") {
            int rows = 0, columns = 0, s = 0, t = 0, n = 0;
            in >> rows >> columns >> s >> t >> n;
            std::vector<Base::Rect> rects(n > 0 ? n : 0);
            for (Base::Rect& r : rects) in >> r.left >> r.top >> r.right >> r.bottom;
            regions.reset(new Utils::CMotionRegion(rows, columns));
            printf("set %d\n", regions->SetDetectParam(rects.data(), n, s, t) ? 1 : 0);
        } else if (op == "detect" && bitmap && regions) {
            int share = -1;
            bool fired = regions->Detect(*bitmap, &share);
            printf("detect %d %d\n", fired ? 1 : 0, share);
        } else {
            fprintf(stderr, "bad line: %s\n", line.c_str());
            return 2;
        }
        fflush(stdout);
    }
    return 0;
}
