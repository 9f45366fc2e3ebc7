#include "dumpevents.h"

void registerDumpEventTypes()
{
    qRegisterMetaType<VideoFrame>("VideoFrame");
    qRegisterMetaType<AudioFrame>("AudioFrame");
    qRegisterMetaType<ScreenshareFrame>("ScreenshareFrame");
    qRegisterMetaType<CursorPosHeader>("CursorPosHeader");
    qRegisterMetaType<CursorPixmap>("CursorPixmap");
    qRegisterMetaType<LayoutChangeHeader>("LayoutChangeHeader");
    qRegisterMetaType<NewParticipant>("NewParticipant");
    qRegisterMetaType<SetParticipantPos>("SetParticipantPos");
    qRegisterMetaType<DeleteParticipant>("DeleteParticipant");
    qRegisterMetaType<SetDefaultCamera>("SetDefaultCamera");
    qRegisterMetaType<SetAudioStatus>("SetAudioStatus");
    qRegisterMetaType<SetSpeakerId>("SetSpeakerId");
    qRegisterMetaType<StartAudioHeader>("StartAudioHeader");
    qRegisterMetaType<StopAudioHeader>("StopAudioHeader");
    qRegisterMetaType<ScreensharingVideoFrame>("ScreensharingVideoFrame");
    qRegisterMetaType<Event>("Event");
}
