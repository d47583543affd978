#pragma once
// What the main window asks about the open list and the shared server. The list document operations
// and the shared-server client answer through a subclass set on the frame; until then the answers are
// "no list open, not connected".

class CDocumentState
{
public:
    virtual ~CDocumentState() = default;

    // A list is open: the list path of the site list data is not empty.
    virtual bool IsListOpen() const { return false; }
    // The shared-server client is connected.
    virtual bool IsServerConnected() const { return false; }
    // The open list lives on the shared server and a downloaded copy of it exists.
    virtual bool HasDownloadedServerCopy() const { return false; }
};
