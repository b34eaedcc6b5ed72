-- N2 bus frames in TernlinkDiagN2's captures (link type USER0, 147).
-- Each packet starts with one byte that says what follows:
--   0 unrecognised bytes, as they came   1 a request (controller to devices)
--   2 a reply (device to controller)     3 line errors: a 32-bit big-endian count
-- Use: wireshark -X lua_script:/usr/share/ternlinkdiagn2/n2.lua capture.pcapng
--      (or copy this file into ~/.local/lib/wireshark/plugins/).

local n2 = Proto("n2", "N2 bus")

local kinds = {[0] = "Unrecognised", [1] = "Request", [2] = "Reply", [3] = "Line errors"}
local f_kind = ProtoField.uint8("n2.kind", "Kind", base.DEC, kinds)
local f_address = ProtoField.uint8("n2.address", "Address", base.DEC)
local f_command = ProtoField.string("n2.command", "Command and data")
local f_reply = ProtoField.string("n2.reply", "Reply")
local f_data = ProtoField.string("n2.data", "Data")
local f_code = ProtoField.string("n2.nak_code", "Error code")
local f_checksum = ProtoField.uint8("n2.checksum", "Checksum", base.HEX)
local f_checksum_good = ProtoField.bool("n2.checksum_good", "Checksum good")
local f_raw = ProtoField.bytes("n2.raw", "Bytes")
local f_errors = ProtoField.uint32("n2.line_errors", "Line errors", base.DEC)
n2.fields = {f_kind, f_address, f_command, f_reply, f_data, f_code, f_checksum, f_checksum_good,
             f_raw, f_errors}

local function is_hex(s)
    return s:match("^[0-9A-Fa-f]*$") ~= nil
end

-- The sum of the character codes of s, modulo 256.
local function sum(s)
    local total = 0
    for i = 1, #s do total = total + s:byte(i) end
    return total % 256
end

function n2.dissector(tvb, pinfo, tree)
    if tvb:len() < 1 then return 0 end
    pinfo.cols.protocol = "N2"
    local kind = tvb(0, 1):uint()
    local t = tree:add(n2, tvb(), "N2 bus")
    t:add(f_kind, tvb(0, 1))
    local body = tvb:len() > 1 and tvb(1) or nil
    local text = body and body:string() or ""
    -- The frame without its CR.
    local frame = text:gsub("\r$", "")
    if kind == 3 and tvb:len() >= 5 then
        local count = tvb(1, 4):uint()
        t:add(f_errors, tvb(1, 4))
        pinfo.cols.info = "Line errors: " .. count
    elseif kind == 1 and #frame >= 6 and frame:sub(1, 1) == ">" and is_hex(frame:sub(2)) then
        local digits = frame:sub(2)
        local address = tonumber(digits:sub(1, 2), 16)
        local command = digits:sub(3, #digits - 2)
        local checksum = tonumber(digits:sub(-2), 16)
        t:add(f_address, body(1, 2), address)
        t:add(f_command, body(3, #command), command)
        t:add(f_checksum, body(#digits - 1, 2), checksum)
        local good = sum(digits:sub(1, #digits - 2)) == checksum
        t:add(f_checksum_good, good)
        pinfo.cols.info = string.format("Request to %d: %s%s", address, command,
                                        good and "" or " [checksum bad]")
    elseif kind == 2 and frame == "A" then
        t:add(f_reply, body(0, 1), "ACK")
        pinfo.cols.info = "Reply: acknowledge"
    elseif kind == 2 and frame:sub(1, 1) == "A" and #frame >= 4 and is_hex(frame:sub(2)) then
        local data = frame:sub(2, #frame - 2)
        local checksum = tonumber(frame:sub(-2), 16)
        t:add(f_reply, body(0, 1), "ACK with data")
        t:add(f_data, body(1, #data), data)
        t:add(f_checksum, body(#frame - 2, 2), checksum)
        local good = sum(data) == checksum
        t:add(f_checksum_good, good)
        pinfo.cols.info = "Reply: acknowledge, data " .. data .. (good and "" or " [checksum bad]")
    elseif kind == 2 and frame:sub(1, 1) == "N" and #frame == 3 then
        t:add(f_reply, body(0, 1), "NAK")
        t:add(f_code, body(1, 2), frame:sub(2))
        pinfo.cols.info = "Reply: negative acknowledge, code " .. frame:sub(2)
    else
        if body then t:add(f_raw, body) end
        pinfo.cols.info = "Unrecognised: " .. (body and body:len() or 0) .. " bytes"
    end
    return tvb:len()
end

local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encap, n2)
