import QtQuick
import Tessarine

ProcessingBanner {
    required property var sections
    required property var page
    objectName: "processingBanner"
    note: sections.bannerNote
    transcribe: sections.bannerTranscribes
    retrying: page.state.isRetryingProcessing
    onRetry: sections.retryProcessing()
    onDismiss: sections.dismissProcessingNote()
}
