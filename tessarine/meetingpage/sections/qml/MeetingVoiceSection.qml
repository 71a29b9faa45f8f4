import QtQuick
import Tessarine

VoiceDeliveryBody {
    required property var sections
    required property var page
    objectName: "voiceSection"
    body: sections.voiceBody
    results: sections.voiceBody === "results" ? sections.voiceResults : null
    audioPlayer: page.audioPlayer
}
