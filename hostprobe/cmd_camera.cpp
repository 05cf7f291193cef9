// Commands 5 and 6 (one handler): the camera test mode through the camera
// test library, the head of its frames, and the operator's check of a camera's
// preview. Without the library or one of its entries they answer -1.
#include "cmd_camera.h"

#include "camera.h"
#include "hprobe_log.h"
#include "probe_ui.h"

namespace {

// The sensor of the test mode, until set again or the mode is left.
int g_sensor_id;

// 5/32/0 and 5/32/1: the camera's preview until the operator's verdict.
void check_camera(int camera, int selector) {
    const int r = camera_init(camera);
    if (r != 0) HP_LOGE("testCamParal %s fail to call eng_test_camera_init", __func__);
    const int verdict = probe_confirm("testCamParal", true);
    probe_set_verdict(selector, verdict);
    camera_deinit();
    HP_LOGD("testCamParal close.........");
    probe::key_capture_stop();
}

// 5/32: the check's byte is its stored verdict (2, not judged, for the rest).
int check_command(int which, unsigned char* rsp) {
    if (loadlibrary_camera_so() < 0) return -1;
    int selector = -1;
    switch (which) {
    case 0:
        selector = PROBE_SEL_CAMERA0;
        check_camera(0, selector);
        break;
    case 1:
        selector = PROBE_SEL_CAMERA1;
        check_camera(1, selector);
        break;
    case 3:
        camera_deinit();
        probe::key_capture_stop();
        break;
    default:
        break;
    }
    const int stored = selector >= 0 ? probe_get_verdict(selector) : -1;
    rsp[0] = static_cast<unsigned char>(stored >= 0 ? stored : PROBE_TEST_AGAIN);
    return 1;
}

}  // namespace

int testmipiCamParal(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    HP_LOGD("%s(): data[0] = %d, data[1] = %d", __func__, req[0], req[1]);
    int ret = 0;
    switch (req[0]) {
    case 1:
        if (loadlibrary_camera_so() < 0) {
            ret = -1;
        } else {
            const int r = camera_set_testmode(12, 4, 0, g_sensor_id, kCamFrameWidth, kCamFrameHeight);
            ret = r < 0 ? -1 : 0;
        }
        break;
    case 2:
        ret = camera_frame_head(rsp, rsp_size);
        break;
    case 3:
        ret = camera_close_testmode() < 0 ? -1 : 0;
        g_sensor_id = 0;
        break;
    case 4:
        g_sensor_id = req[1];
        break;
    case 32:
        ret = rsp_size >= 1 ? check_command(req[1], rsp) : -1;
        break;
    default:
        break;
    }
    HP_LOGD("%s(): ret = %d", __func__, ret);
    HP_EXIT();
    return ret;
}
