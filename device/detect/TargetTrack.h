// The target tracker: follows a moving object with the pan-tilt head. Its
// thread "TargetTrack" converts pairs of motion-analysis frames to colour
// planes on the image engine, lets the object tracker find the moving
// object and hands each rectangle to the track worker, which turns it into
// a tracking move of the head. The image-analysis service prepares its
// images (Init) and releases them (Uninit); the motion-tracking switch
// starts and stops the thread and keeps the on/off switch in the
// image-analysis service. One process-wide object; tests build their own
// with their own collaborators, or put a double in its place with
// Base::TestSeam<CTargetTrack>.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "device/ptz/IPtz.h"
#include "src/base/src/LoopThread.h"

struct psdk_ive;
struct psdk_ive_image;
struct psdk_video_frame_data;

namespace Device {

class CTrackWorker;
struct CObjectTrackShared;

class CTargetTrack : private Base::CLoopThread {
public:
    struct Links {
        // The head; null when none is registered.
        std::function<std::shared_ptr<IPtz>()> ptz;
        CTrackWorker* worker = nullptr;
        // The motion-analysis frames (psdk_md_get / psdk_md_release).
        std::function<int(psdk_video_frame_data* frame, int timeoutMs)> getFrame;
        std::function<int(psdk_video_frame_data* frame)> releaseFrame;
        int width = 320;  // the motion-analysis frame
        int height = 240;
    };

    static CTargetTrack* Instance();
    explicit CTargetTrack(Links links);
    ~CTargetTrack() override;
    CTargetTrack(const CTargetTrack&) = delete;
    CTargetTrack& operator=(const CTargetTrack&) = delete;

    // 1 when the engine handle and the nine images are ready, 0 on failure
    // (nothing is left allocated).
    virtual int Init();
    virtual void Uninit();
    virtual int Start();
    virtual int Stop();
    // The switch lives in the image-analysis service.
    virtual int Enable(int on);
    virtual int GetStatus();
    virtual int SetStayTime(int seconds);

    bool IsStarted() const { return m_started.load(); }

private:
    void ThreadProc() override;
    // The start's two pauses and the wait for a busy head: false when
    // tracking stops meanwhile.
    bool WaitForIdleHead(const std::shared_ptr<IPtz>& ptz);
    // One frame converted into `rgb`, its plane views pointed at it: 0, -1
    // without a frame, -2 when the conversion fails.
    int Convert(psdk_ive_image* rgb, psdk_ive_image* const* views);
    void ReleaseImages();

    const Links m_links;
    std::mutex m_mutex;          // Start, Stop, Init and Uninit
    std::atomic<bool> m_started{false};
    psdk_ive* m_engine = nullptr;
    psdk_ive_image* m_src = nullptr;
    psdk_ive_image* m_dst[2] = {};
    psdk_ive_image* m_views[2][3] = {};
    // The object tracker's values, kept from one tracking run to the next
    // (the lost flag carries over); the thread's alone.
    const std::unique_ptr<CObjectTrackShared> m_trackShared;
};

}  // namespace Device
