#!/bin/sh
# Checks with nm that the library defines all 31 driver operations as dynamic symbols.
set -eu
library="$1"
defined=$(nm -D --defined-only "$library" | awk '$2 == "T" { print $3 }')
missing=0
for name in OpenCamera CloseCamera GetColorArray TakeRawSnapshot StartTransfer StopTransfer \
    SetBinningScanMode GetBinningScanMode SetPreviewPixelFormat SetWhiteBalanceMode \
    GetWhiteBalanceMode SetWhiteBalanceGain GetWhiteBalanceGain SetShutterGain GetShutterGain \
    SetAlcMode GetAlcMode SetTargetBrightness SetClockMode GetClockMode GetGainControlRange \
    GetOutputFps GetMaxExposureClock SetExposureClock GetExposureClock ExposureTimeToClock \
    ExposureClockToTime GetProductName GetPreviewDataSize SetRoi GetRoiCount; do
    if ! printf '%s\n' "$defined" | grep -qx "$name"; then
        echo "missing: $name"
        missing=$((missing + 1))
    fi
done
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
if [ "$soname" != "libBrCamD.so" ]; then
    echo "SONAME is '$soname', expected libBrCamD.so"
    missing=$((missing + 1))
fi
[ "$missing" -eq 0 ] && echo "all 31 operations exported, SONAME libBrCamD.so"
exit "$missing"
