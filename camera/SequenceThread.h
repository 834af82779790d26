// The camera's live-acquisition thread: the shared frame loop, bound to its camera.
#pragma once

#include "camera/Camera.h"
#include "device/FrameLoop.h"

// One object serves every run of its camera; see FrameLoopThread for the states of a run.
class SequenceThread : public FrameLoopThread<CameraBase<Camera>> {
public:
    explicit SequenceThread(Camera* owner) : FrameLoopThread<CameraBase<Camera>>(owner) {}
};
