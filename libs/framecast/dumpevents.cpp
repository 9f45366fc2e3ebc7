/*
 * Registers the decoded event records with Qt's meta-type system by name, and reads the fixed
 * 24-byte header that precedes every event in a dump.
 */
#include "dumpevents.h"

#include <QDataStream>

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

EventHeader readEventHeader(QDataStream& stream)
{
    qint32 type = 0;
    quint32 notRead = 0;
    EventHeader header;
    // The stream's own byte order is used as set; the second 32-bit field goes into notRead only
    // to pass over it, and any type value is carried unchanged into HeaderType, even one outside
    // the enum.
    stream >> type >> notRead >> header.timestamp >> header.size;
    header.type = HeaderType(type);
    return header;
}
