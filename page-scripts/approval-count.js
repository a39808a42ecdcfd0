// The approval count arrives with the page end of the exchanges.
export class TarnDesktopApprovalCount {}
