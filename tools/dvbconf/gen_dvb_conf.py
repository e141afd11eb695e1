#!/usr/bin/env python3
"""Writes test fixtures of the DVB configuration file into a directory.

  gen_dvb_conf.py OUTDIR

OUTDIR/dvb-conf.xml       every element of the four sections,
                          each with a value other than its default
OUTDIR/dvb-conf.expected  what every configuration item and field getter gives for it, in
                          the form `cfgdump` prints (typed from the item and section tables,
                          not taken from the reader)
OUTDIR/accepted/*.xml     further documents the reader accepts
OUTDIR/accepted/empty.expected   the built-in defaults in the same form
OUTDIR/rejected/*.xml     documents the reader refuses as a whole (root, version, syntax)

The well-formed files are checked by the tests with `xmllint --noout`.
"""
import os
import sys

SYSTEM = """\
  <system>
    <timeZone>-5</timeZone>
    <operator>TAVRIX</operator>
    <platform>st7105</platform>
    <incompressibleExt>JPG, png;movie.GIF</incompressibleExt>
    <startMode>appmanager</startMode>
    <userPasswd>0123456789abcdefghijklmnopqrstuvwxyz</userPasswd>
    <resolution>720P_50</resolution>
    <areacode>0755</areacode>
    <aspectControl>4</aspectControl>
    <audioCoding>
      <codingType>mpeg2, ac3,AAC</codingType>
      <priority>AC3,MPEG1</priority>
    </audioCoding>
    <videoCoding>
      <codingType>H264,MPEG2</codingType>
      <priority>H265, mpeg1</priority>
    </videoCoding>
  </system>
"""

IPNETWORK = """\
  <ipNetwork>
    <networkSetting>
      <connectType>PPPoE</connectType>
      <DHCPEnable>yes</DHCPEnable>
      <autoconnect>yes</autoconnect>
    </networkSetting>
    <audienceRating>
      <downloadServerIp>192.168.100.200.12345</downloadServerIp>
      <downloadServerPort>8080</downloadServerPort>
      <name>rating</name>
    </audienceRating>
    <stbRemoteManager>
      <acsUrl>http://acs.example/acs</acsUrl>
      <acsBackupUrl>http://acs2.example/acs</acsBackupUrl>
    </stbRemoteManager>
    <loader>
      <filePath>http://loader.example/a.bin</filePath>
      <backupFilePath>http://loader2.example/a.bin</backupFilePath>
      <downloadtimeout>30s</downloadtimeout>
    </loader>
    <tunerproxy>
      <ip>10.0.0.9</ip>
      <port>7000</port>
    </tunerproxy>
    <monitorInfo>
      <interval><loader>120</loader></interval>
      <remindTimes><loader>5</loader></remindTimes>
    </monitorInfo>
    <VOIP>
      <SIPServerInfo>
        <address>192.168.100.200:5060</address>
        <UDPPort>5060</UDPPort>
        <TCPPort>5061</TCPPort>
      </SIPServerInfo>
      <MSRPServerInfo>
        <address>10.1.1.2</address>
        <TCPPort>2855</TCPPort>
      </MSRPServerInfo>
      <XCAPServerInfo>
        <address>10.1.1.3</address>
        <TCPPort>8090</TCPPort>
      </XCAPServerInfo>
      <MCUURI>sip:mcu@example</MCUURI>
    </VOIP>
    <VOIPUDPPort>6000</VOIPUDPPort>
  </ipNetwork>
"""

DVBNETWORK = """\
  <dvbNetwork>
    <networkType>SATELLITE</networkType>
    <searchDelivery>
      <searchBasicInfo>
        <mainFrequency>474M, 6.9M, QAM256</mainFrequency>
        <searchMode>logic</searchMode>
        <orbitalPosition>105.5</orbitalPosition>
        <westEastFlag>1</westEastFlag>
        <polarization>vertical</polarization>
      </searchBasicInfo>
      <defaultSearchDelivery>
        <frequency>482M</frequency>
        <TSId>SDT</TSId>
        <ONId>NIT</ONId>
        <serviceId>SDT</serviceId>
        <BAT>check</BAT>
        <PAT>no</PAT>
      </defaultSearchDelivery>
      <specialSearchDelivery type="skip">
        <frequency>490M</frequency>
      </specialSearchDelivery>
      <specialSearchDelivery type="backMainFreq-and-more">
        <frequency>498M</frequency>
        <serviceId>NIT</serviceId>
        <TDT>check</TDT>
        <OtherPF>check</OtherPF>
      </specialSearchDelivery>
      <fullSearchDelivery>
        <frequencyBand>
          <beginFrequency>52.5M</beginFrequency>
          <endFrequency>858000K</endFrequency>
          <step>159999</step>
        </frequencyBand>
        <frequencyBand>
          <beginFrequency>110M</beginFrequency>
          <endFrequency>862M</endFrequency>
          <step>160000</step>
        </frequencyBand>
      </fullSearchDelivery>
      <EITStartDelivery>
        <frequency>506M</frequency>
        <actualPF>check</actualPF>
        <otherPF>check</otherPF>
        <actualSchedule>no</actualSchedule>
        <otherSchedule>check</otherSchedule>
        <matchMode>3</matchMode>
        <timeout>12</timeout>
      </EITStartDelivery>
      <tableTimeout>
        <AITTimeout>20s</AITTimeout>
        <BATTimeout>25</BATTimeout>
        <CATTimeout>121s</CATTimeout>
        <EITPFTimeout>150000ms</EITPFTimeout>
        <EITScheduleTimeout>1999ms</EITScheduleTimeout>
        <NITActualTimeout>12</NITActualTimeout>
        <NITOtherTimeout>40</NITOtherTimeout>
        <PATTimeout>100ms</PATTimeout>
        <PMTTimeout>99ms</PMTTimeout>
        <SDTActualTimeout>9s</SDTActualTimeout>
        <SDTOtherTimeout>180s</SDTOtherTimeout>
        <TDTTimeout>240s</TDTTimeout>
        <TOTTimeout>241s</TOTTimeout>
      </tableTimeout>
    </searchDelivery>
    <startUpOption>
      <ADDelivery><frequency>259M,6.875M,64-QAM</frequency></ADDelivery>
      <BATDelivery><frequency>259M 6875k QAM64</frequency></BATDelivery>
      <BATDelivery><frequency>267M;6.875M;QAM128</frequency></BATDelivery>
      <BATDelivery><frequency>275M,6.875M,QAM64</frequency></BATDelivery>
      <EITDelivery>
        <frequency>283M,6.875M,QAM64</frequency>
        <actualPF>no</actualPF>
        <otherSchedule>check</otherSchedule>
        <matchMode>1</matchMode>
        <timeout>7</timeout>
      </EITDelivery>
      <loaderDelivery>
        <frequency>291M,6.875M,QAM64</frequency>
        <pid>0x1FFF</pid>
        <tableid>254</tableid>
      </loaderDelivery>
      <NITDelivery type="skip"><frequency>299M</frequency></NITDelivery>
      <NITDelivery><frequency>307M,6.875M,QAM64</frequency></NITDelivery>
      <timeShiftDelivery>
        <frequency>315M,6.875M,QAM16</frequency>
        <pid>100</pid>
        <tableid>200</tableid>
      </timeShiftDelivery>
      <checkTDTTOT>no</checkTDTTOT>
      <loaderUpgrade>check</loaderUpgrade>
      <receiveNITData>no</receiveNITData>
      <receiveVODData>check</receiveVODData>
    </startUpOption>
    <warmStartOption>
      <NITDelivery><frequency>323M,6.875M,QAM64</frequency></NITDelivery>
      <receiveNITData>check</receiveNITData>
    </warmStartOption>
    <monitorTable>
      <interval>
        <AIT>2h</AIT>
        <BAT>90</BAT>
        <EIT>30s</EIT>
        <loader>480m</loader>
        <NITActual>45</NITActual>
        <PAT>15</PAT>
        <TDT>20</TDT>
        <TOT>25</TOT>
      </interval>
      <remindTimes>
        <AIT>1</AIT>
        <BAT>2</BAT>
        <EIT>4</EIT>
        <loader>0x10</loader>
        <NITActual>5</NITActual>
        <PAT>6</PAT>
        <TDT>7</TDT>
        <TOT>8</TOT>
      </remindTimes>
      <defaultDelivery>
        <frequency>331M</frequency>
        <AIT>no</AIT>
        <BAT>check</BAT>
        <EIT>check</EIT>
        <NITActual>check</NITActual>
        <PAT>no</PAT>
        <TDT>check</TDT>
        <TOT>check</TOT>
      </defaultDelivery>
      <specialDelivery>
        <frequency>339M</frequency>
        <AIT>maybe</AIT>
        <TOT>maybe</TOT>
      </specialDelivery>
      <startUpOption/>
    </monitorTable>
    <streamTypeMapping>
      <streamType value="3"><codingFormat>mp3</codingFormat></streamType>
      <streamType value="27"><codingFormat>H264</codingFormat></streamType>
      <streamType value="385"><codingFormat>Opus</codingFormat><type>audio</type></streamType>
      <streamType value="6"><type>audio</type></streamType>
    </streamTypeMapping>
    <serviceTypeMapping>
      <serviceType value="1"><dataType>tv</dataType><isHD>0</isHD></serviceType>
      <serviceType value="25"><dataType>TV</dataType><isHD>1</isHD><isHide>1</isHide></serviceType>
      <serviceType value="12"><dataType>HOLOGRAM</dataType></serviceType>
    </serviceTypeMapping>
  </dvbNetwork>
"""

APPLICATIONSET = """\
  <applicationSet>
    <channelArrange>
      <firstChannelNum><all>10</all><audio>500</audio><video>20</video><oc>900</oc></firstChannelNum>
      <audioBouquetId>7, 8</audioBouquetId>
      <zoneBouquet>100,200;300</zoneBouquet>
      <logicChannelBouquetId>11 12 13</logicChannelBouquetId>
      <channelList>logicChannel,serviceName;HD</channelList>
      <channelLoop>bouquetId</channelLoop>
      <retainLogicChannel>0</retainLogicChannel>
      <manualSearchSortMode>last</manualSearchSortMode>
    </channelArrange>
    <channelOperate>
      <playlistInfoControl>1</playlistInfoControl>
      <channelOperateRange>watchTV,EPG</channelOperateRange>
      <channelchangeTimeout>800</channelchangeTimeout>
      <channelSoundFile>check</channelSoundFile>
      <cancelMute>0</cancelMute>
      <volumeOperateRange>global</volumeOperateRange>
      <volumeStep>4</volumeStep>
      <volumeDefaultValue>40</volumeDefaultValue>
      <muteOperateRange>global</muteOperateRange>
      <soundControlRange>1</soundControlRange>
      <soundModeControlRange>1</soundModeControlRange>
      <subtitleLanguageControlRange>1</subtitleLanguageControlRange>
      <languageControlRange>1</languageControlRange>
      <soundXmlTimeout>3000</soundXmlTimeout>
      <subtitleDefaultLanguage>chi eng english fre</subtitleDefaultLanguage>
    </channelOperate>
    <level1Key>1,2,3</level1Key>
    <EPGCache>
      <EITUpdatePeriod>0:00-6:00,18:30-24:00</EITUpdatePeriod>
      <sectionCacheDays>7</sectionCacheDays>
      <days>3</days>
      <size>100</size>
    </EPGCache>
    <fileDownload>
      <ocSavePath>c:/oc/</ocSavePath>
      <videoSavePath>c:/video/</videoSavePath>
      <bookmarkPath>c:/bookmark/</bookmarkPath>
      <uiSavePath>c:/ui/</uiSavePath>
      <pushVODReadyRate>90</pushVODReadyRate>
    </fileDownload>
    <followTablePid>4000</followTablePid>
    <hotkey>
      <irkey>13, 1, OK key</irkey>
      <irkey>27,2,Back</irkey>
    </hotkey>
    <AD><startMode>yes</startMode></AD>
    <IME>
      <closeSwitchIme>yes</closeSwitchIme>
      <inPasswordShow>1</inPasswordShow>
      <moveCloseIme>no</moveCloseIme>
      <useDbcSbcCase>yes</useDbcSbcCase>
      <upDownNotAnswer>2</upDownNotAnswer>
      <defaultIme>pinyin</defaultIme>
      <dbcsymbol>dbc</dbcsymbol>
      <dsbcsymbol>dsbc</dsbcsymbol>
      <sbcsymbol>sbc</sbcsymbol>
      <fontType>ttf</fontType>
      <keyStartImeValue>12</keyStartImeValue>
      <switchSymbolValue>13</switchSymbolValue>
    </IME>
    <mails><maxMailNum>30</maxMailNum></mails>
    <mosaic><monitor>1500ms</monitor></mosaic>
    <multiInput><inputModeList>abc,123</inputModeList></multiInput>
    <objectManagement>
      <priority>
        <iconloading>1</iconloading><mute>2</mute><volume>4</volume><input>5</input>
        <channelNum>6</channelNum><playlist>7</playlist><topOSD>8</topOSD><bottomOSD>1</bottomOSD>
        <CardID>2</CardID><Email>4</Email><softKeyboard>5</softKeyboard><infobar>6</infobar>
        <buyMessage>7</buyMessage><IPPV>257</IPPV><overlay>9</overlay><pagewigdet>2</pagewigdet>
      </priority>
    </objectManagement>
    <pushMail>
      <cacheDistribution>40,60</cacheDistribution>
      <maxMessageNum>0,500</maxMessageNum>
      <PID>300</PID>
      <percentageOfBasicCache>20</percentageOfBasicCache>
    </pushMail>
    <pvr>
      <normal><pvrDirPath>e:/rec/</pvrDirPath><totalSize>4096</totalSize></normal>
      <timeShift><pvrDirPath>e:/ts/</pvrDirPath><totalSize>1024</totalSize></timeShift>
      <recordNumInSameTime>2</recordNumInSameTime>
    </pvr>
    <QOS>
      <authURL>http://qos.example/auth</authURL>
      <bitRateR3>2000</bitRateR3>
      <HD_BitRateR1>8000</HD_BitRateR1>
      <framesLostR2>5</framesLostR2>
      <packetsLostR4>6</packetsLostR4>
      <HD_PacketsLostR5>7</HD_PacketsLostR5>
      <pppoeID>dsl-user</pppoeID>
      <pppoePassword>dsl-pass</pppoePassword>
      <serverUrl>http://qos.example/</serverUrl>
      <statInfo>all</statInfo>
      <userID>qos-user</userID>
      <userIDPassword>qos-pass</userIDPassword>
      <recordInterval>10</recordInterval>
      <statInterval>60</statInterval>
      <uploadInterval>600</uploadInterval>
    </QOS>
    <SAS>
      <bootSwitch>httpWeb</bootSwitch>
      <bootChannel>474M,6.875M,QAM64,100</bootChannel>
      <backBootChannel>482M,6.9M,QAM256,200</backBootChannel>
      <httpServerPath>http://boot.example/</httpServerPath>
    </SAS>
    <brl>
      <startFrequency>411M,6.875M,QAM64,7</startFrequency>
      <startFrequency>419M,6.875M,QAM128,8</startFrequency>
    </brl>
    <BCT>
      <frequency>474M,6.875M,64QAM;482M,6.875M,QAM256</frequency>
      <PID>500</PID>
      <tableId>66</tableId>
    </BCT>
    <standby>
      <dataSaveLevel>page</dataSaveLevel>
      <keyTimeout>15</keyTimeout>
      <monitor>no</monitor>
      <monitorFrequency>474M</monitorFrequency>
      <functionSet>
        <captureEMMCommand>no</captureEMMCommand>
        <EIT>no</EIT>
        <frontPanelTimeDisplay>0</frontPanelTimeDisplay>
        <frontPanelStatusDisplay>no</frontPanelStatusDisplay>
        <NITActual>no</NITActual>
        <programOrderRemind>no</programOrderRemind>
        <stbCardmatchCheck>no</stbCardmatchCheck>
        <TDT>no</TDT>
        <TOT>no</TOT>
      </functionSet>
    </standby>
    <softKeyboard>
      <arabic>yes</arabic>
      <arabic2English>1</arabic2English>
      <persian>yes</persian>
      <persian2English>no</persian2English>
      <spanish>yes</spanish>
      <moveClose>yes</moveClose>
      <directionKeyMode>1</directionKeyMode>
      <english>yes</english>
      <english2Russian>1</english2Russian>
      <english2Arabic>1</english2Arabic>
      <english2Persian>1</english2Persian>
      <french>yes</french>
      <russian>yes</russian>
      <russian2English>1</russian2English>
      <xoffset>-20</xoffset>
    </softKeyboard>
    <TTS>
      <roleitem><name>anna</name><sex>female</sex><language>en</language></roleitem>
      <roleitem><language>fr</language></roleitem>
      <roleitem/>
    </TTS>
    <userSet><normalUser><maxNum>5</maxNum></normalUser></userSet>
    <unlockedKey>40 41</unlockedKey>
    <VOD>
      <defaultserver>
        <name>srv</name>
        <VODMode>IP</VODMode>
        <tstvMode>IP</tstvMode>
        <User-Agent>box/1.0</User-Agent>
        <entranceUrl>http://vod.example/</entranceUrl>
        <EPGUrl>http://vod.example/epg</EPGUrl>
        <tstvlistUrl>http://vod.example/tstv</tstvlistUrl>
        <isSupportTSTV>1</isSupportTSTV>
      </defaultserver>
      <serverlist>
        <name>A</name>
        <mode>RTSP</mode>
        <name>B</name>
        <isSupportTSTV>1</isSupportTSTV>
        <tstvMode>IP</tstvMode>
      </serverlist>
    </VOD>
    <UI><path>/ui/main</path></UI>
  </applicationSet>
"""


# ---- Expected item answers ---------------------------------------------------------------
# Keys: item id, or (item id, index) for an indexed entry. Values as cfgdump prints them:
# numbers as signed 32-bit decimals, texts quoted or none, lists comma-separated ('-' when
# empty), records as {field-id:value ...}.

def bcd(text):
    """'474' -> 0x474 read as hexadecimal digits: BCD words written as their decimal digits."""
    return int(text, 16)


def record(first, values):
    return '{' + ' '.join(f'{first + i}:{v}' for i, v in enumerate(values)) + '}'


def search_delivery(skip=0, freq=0, pat=0, pmt=0, ait=0, nit_a=0, nit_o=0, bat=0, sdt_a=0, sdt_o=0,
                    act_pf=0, act_sch=0, oth_sch=0, oth_pf=0, tdt=0, tot=0, onid=0, tsid=0, sid=0, back=0):
    return record(337, [skip, freq, 0, 0, pat, pmt, ait, nit_a, nit_o, bat, sdt_a, sdt_o,
                        act_pf, act_sch, oth_sch, oth_pf, tdt, tot, onid, tsid, sid, back])


def monitor(freq=0, pat=1, ait=0, nit=0, bat=0, tdt=0, tot=0, eit=0):
    return record(374, [freq, pat, ait, nit, bat, tdt, tot, eit])


QUOTED = lambda t: f'"{t}"'
NONE = 'none'

DEFAULTS = {
    1: 0, 2: 16, 3: NONE, 4: bcd('02590000'), 5: bcd('00068750'), 6: 3, 9: 1, 11: 0, 12: 0, 13: 0,
    14: '5,7,8,9,0,0,0,0', 16: 28800, 17: 2, 18: 1, 19: 1, 20: 1, 21: 1, 22: 0, 23: 1, 24: 1, 25: '-',
    26: 0, 27: 0, 28: 0, 29: 0, 30: 0, 31: 0, 32: 0, 33: 0, 36: '-', 37: 1, 38: NONE,
    39: 0, 40: 0, 41: 0, 42: 0, 43: 0, 44: 0, 45: 0, 46: 0, 47: QUOTED('.gif .jpg .png .bmp'), 48: 0,
    49: 0, 50: 1, 51: -1, 52: 0, 53: 0, 54: 1, 57: QUOTED('DefaultServer'), 58: QUOTED('DVB'), 59: 0,
    60: QUOTED('http://'), 61: QUOTED('http://'), 62: QUOTED('http://'), 63: QUOTED(''), 65: 0,
    66: 5000, 67: 5000, 68: 10000, 69: 10000, 70: 30000, 71: 15000, 72: 10000, 73: 8000, 74: 20000,
    75: 10000, 76: 30000, 77: 30000, 78: 30000, 83: 0,
    89: search_delivery(pat=1, pmt=1, ait=1, nit_a=1, sdt_a=1, act_pf=1, act_sch=1, onid=1, tsid=1, sid=1),
    90: 0, 92: 65535, 97: 0, 99: 0, 101: monitor(), 105: 0, 106: '-', 107: 0, 108: '-', 109: 0, 111: 0,
    112: 1, 113: 1, 114: 1, 115: 1,
    116: 3, 117: 3, 118: 3, 119: 3, 120: 3, 121: 3, 122: 3, 123: 3,
    124: 240, 125: 30, 126: 30, 127: 30, 128: 30, 129: 30, 130: 30, 131: 30,
    **{i: 3 for i in range(132, 148)},
    148: 1, 149: 1, 150: 0, 151: 0, **{i: 1 for i in range(152, 161)},
    161: QUOTED(''), 162: 0, 163: 0, 164: QUOTED(''), 165: 0, 166: QUOTED(''), 167: 0, 168: NONE,
    169: QUOTED(''), 170: -1, 176: QUOTED('DVB'), 177: NONE, 178: NONE, 179: NONE, 180: NONE, 181: 0,
    182: NONE, 183: NONE, 184: 0, 185: 0, 186: 0, 187: 0, 188: 0, 189: 0, 190: NONE,
    **{i: 0 for i in range(191, 206)},
    244: NONE, 245: NONE, 246: NONE, 247: NONE, 248: 95, 249: 5, 250: -1, 251: 0x44, 252: 0, 253: 0,
    254: 0, 255: 3, 256: 'empty', 257: NONE, 258: '-', 259: '-', 260: '-', 261: '-', 262: NONE, 263: 1,
    264: 2, 265: QUOTED('http://'), 269: 0, 271: 27, 272: 50, 273: '30,70', 274: '50,200',
    275: QUOTED('http://'), 276: QUOTED('http://'), 277: QUOTED(' '), 278: QUOTED(' '), 279: QUOTED(' '),
    280: NONE, 281: 0, 282: 7, 283: -1, 284: QUOTED('d:/pvrs/'), 285: -1, 286: QUOTED('d:/pvrs/'),
    287: QUOTED('http://'), 288: 0, 290: 0, **{i: 0 for i in range(291, 298)},
    **{i: 0 for i in range(305, 312)}, 325: 0, 332: 0, 333: 0, 334: 0,
}

MHZ = lambda mhz: bcd(f'{mhz:04d}0000')  # whole megahertz
SR_6875 = bcd('00068750')
SR_6900 = bcd('00069000')

FULL = dict(DEFAULTS)
FULL.update({
    # system
    1: 6, 2: 16, 3: QUOTED('0755'), 16: -18000, 47: QUOTED(' .jpg .png .gif'), 48: 2, 53: 2, 256: 'set',
    258: '2,6,4', 259: '3,2', 260: '6,1', 261: '3,1', 264: 4,
    # ipNetwork
    49: 6000, 50: 0, 51: 1, 54: 4, 161: QUOTED('192.168.100.200'), 162: 5060, 163: 5061,
    164: QUOTED('10.1.1.2'), 165: 2855, 166: QUOTED('10.1.1.3'), 167: 8090, 168: QUOTED('sip:mcu@example'),
    169: QUOTED('192.168.100.200'), 170: 8080, 257: QUOTED('rating'), 265: QUOTED('http://acs.example/acs'),
    275: QUOTED('http://loader.example/a.bin'), 276: QUOTED('http://loader2.example/a.bin'),
    277: QUOTED('30s'), 278: QUOTED('120'), 279: QUOTED('5'), 280: QUOTED('10.0.0.9'), 281: 7000,
    287: QUOTED('http://acs2.example/acs'),
    # dvbNetwork
    4: MHZ(474), 5: SR_6900, 6: 5, 9: 2, 11: 105, 12: 1, 13: 2, 251: 0x43,
    89: search_delivery(freq=MHZ(482), pmt=1, ait=1, nit_a=1, bat=1, sdt_a=1, act_pf=1, act_sch=1,
                        onid=2, tsid=2, sid=2),
    90: 2,
    (91, 0): search_delivery(skip=1, freq=MHZ(490), act_pf=1, act_sch=1),
    (91, 1): search_delivery(freq=MHZ(498), act_pf=1, act_sch=1, oth_pf=1, tdt=1, sid=4, back=1),
    97: 2,
    (98, 0): record(360, [bcd('52'), MHZ(858), 159999]),  # the point stops '52.5M': 52 x 100 Hz
    (98, 1): record(360, [MHZ(110), MHZ(862), 80000]),
    109: 1,
    (110, 0): record(364, [MHZ(506), 0, 0, 1, 1, 0, 1, 1, 12000]),
    66: 100, 67: 5000, 68: 20000, 69: 12000, 70: 40000, 71: 25000, 72: 10000, 73: 9000, 74: 180000,
    75: 150000, 76: 30000, 77: 240000, 78: 30000,
    112: 0, 113: 1, 114: 1, 115: 0,
    291: 1, 292: 1, 293: 1, 294: 2, 295: 1, 296: 1, 297: 6,
    (298, 0): record(364, [MHZ(283), SR_6875, 3, 0, 0, 0, 1, 1, 7]),
    (299, 0): record(397, [MHZ(259), SR_6875, 3]),
    (300, 0): record(404, [MHZ(315), SR_6875, 1, 100, 200]),
    (301, 0): record(383, [MHZ(259), SR_6875, 3]),
    (301, 1): record(383, [MHZ(267), SR_6875, 4]),
    (302, 0): record(390, [MHZ(307), SR_6875, 3]),
    (303, 0): record(415, [MHZ(291), SR_6875, 3, 0, 254]),
    **{(304, i): MHZ(f) for i, f in enumerate([259, 267, 283, 291, 307, 315])},
    309: 1, 311: 1,
    (316, 0): record(390, [MHZ(323), SR_6875, 3]),
    (318, 0): MHZ(323),
    116: 16, 117: 6, 118: 1, 119: 5, 120: 2, 121: 7, 122: 8, 123: 4,
    124: 480, 125: 15, 126: 120, 127: 45, 128: 90, 129: 20, 130: 25, 131: 0,
    101: monitor(freq=MHZ(331), pat=0, ait=0, nit=1, bat=1, tdt=1, tot=1, eit=1),
    99: 1,
    (100, 0): monitor(freq=MHZ(339), pat=1, ait=1),
    # applicationSet: channels, EPG, keys, input
    14: '7,8,16,0,0,0,0,0', 111: 3, (15, 0): 100, (15, 1): 200, (15, 2): 300, 17: 1,
    18: 10, 19: 20, 20: 500, 21: 900, 22: 1, 23: 0x25000000, 24: 0, 25: '11,12,13', 36: '7,8', 26: 1,
    27: 1, 28: 1, 29: 1, 30: 1, 31: 1, 32: 1, 252: 1, 263: 0, 52: 800, 249: 4, 250: 40, 253: 3000,
    33: 3, (35, 0): QUOTED('chi'), (35, 1): QUOTED('eng'), (35, 2): QUOTED('fre'),
    83: 2, (84, 0): 360, (84, 1): 1110 * 65536 + 1440, 92: 7,
    244: QUOTED('c:/oc/'), 245: QUOTED('c:/video/'), 246: QUOTED('c:/bookmark/'), 247: QUOTED('c:/ui/'),
    248: 90, 288: 4000,
    (103, 13): QUOTED('OK key'), (103, 27): QUOTED('Back'), (104, 13): 1, (104, 27): 2,
    105: 3, 106: '1,2,3', 107: 2, 108: '40,41', 325: 1,
    178: QUOTED('abc,123'), 179: QUOTED('pinyin'), 180: QUOTED('dbc'), 182: QUOTED('sbc'),
    183: QUOTED('dsbc'), 190: QUOTED('ttf'), 186: 1, 181: 1, 185: 0, 184: 1, 189: 1, 187: 12, 188: 13,
    254: 30, 290: 1500,
    132: 1, 133: 2, 134: 4, 135: 5, 136: 6, 137: 7, 138: 8, 139: 1, 140: 2, 141: 4, 142: 5, 143: 6,
    144: 7, 145: 1, 146: 3, 147: 2,
    # applicationSet: mail, recording, boot, standby, services
    271: 300, 272: 20, 273: '40,60', 274: '50,500',
    282: 2, 283: 4096, 284: QUOTED('e:/rec/'), 285: 1024, 286: QUOTED('e:/ts/'),
    37: 2, 38: QUOTED('http://boot.example/'), 39: MHZ(474), 40: SR_6875, 41: 3, 42: 100,
    43: MHZ(482), 44: SR_6900, 45: 5, 46: 200,
    332: 500, 333: 66, 334: 2,
    (335, 0): f'{MHZ(474)},{SR_6875},3', (335, 1): f'{MHZ(482)},{SR_6875},5',
    148: 0, 149: 3, 150: 15, 151: MHZ(474), **{i: 0 for i in range(152, 161)},
    197: 1, 195: 1, 200: 1, 198: 0, 204: 1, 202: 1, 205: 1, 193: 1, 192: 1, 196: 1, 199: 1, 203: 1,
    194: 1, 191: 1, 201: -20,
    269: 3, (270, 0): QUOTED('name:anna;sex:female;language:en;'), (270, 1): QUOTED('language:fr;'),
    (270, 2): QUOTED(''),
    255: 5,
    57: QUOTED('srv'), 58: QUOTED('IP'), 176: QUOTED('IP'), 262: QUOTED('box/1.0'),
    60: QUOTED('http://vod.example/'), 61: QUOTED('http://vod.example/tstv'),
    62: QUOTED('http://vod.example/epg'), 59: 1, 65: 1, 63: QUOTED('A,RTSP.B.'),
    177: QUOTED('/ui/main'),
})


def expected_text(values):
    def key(k):
        return (k, -1) if isinstance(k, int) else k
    lines = []
    for k in sorted(values, key=key):
        v = values[k]
        if isinstance(v, int) and not isinstance(v, bool):
            v = str(v - (1 << 32) if v >= (1 << 31) else v)
        lines.append(f'{k} {v}' if isinstance(k, int) else f'{k[0]}[{k[1]}] {v}')
    return '\n'.join(lines) + '\n'


def document(body, root='configuration', attributes='version="1.0"', prolog='<?xml version="1.0" encoding="UTF-8"?>\n'):
    attrs = ' ' + attributes if attributes else ''
    return f'{prolog}<{root}{attrs}>\n{body}</{root}>\n'


FULL_DOCUMENT = document('  <!-- every element of the four sections -->\n' + SYSTEM + IPNETWORK + DVBNETWORK + APPLICATIONSET)

ACCEPTED = {
    # Only the root and its version: every field keeps its default.
    'empty.xml': document(''),
    # Section names in another letter case, and an unknown section.
    'letter-case.xml': document('  <SYSTEM><timeZone>8</timeZone></SYSTEM>\n'
                                '  <DvbNetwork><networkType>cable</networkType></DvbNetwork>\n'
                                '  <network/>\n'),
    # A document with an internal DTD subset.
    'internal-dtd.xml': '<?xml version="1.0"?>\n<!DOCTYPE configuration [\n'
                        '  <!ELEMENT configuration ANY>\n  <!ENTITY zone "9">\n]>\n'
                        + document('  <system><timeZone>9</timeZone></system>\n', prolog=''),
}

REJECTED = {
    'capital-root.xml': document(SYSTEM, root='Configuration'),
    'version-1.00.xml': document(SYSTEM, attributes='version="1.00"'),
    'attribute-before-version.xml': document(SYSTEM, attributes='id="box" version="1.0"'),
    'no-version.xml': document(SYSTEM, attributes=''),
    'not-well-formed.xml': document(SYSTEM).replace('</system>', '</sys>'),
    'empty-file.xml': '',
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    write(os.path.join(out, 'dvb-conf.xml'), FULL_DOCUMENT)
    write(os.path.join(out, 'dvb-conf.expected'), expected_text(FULL))
    write(os.path.join(out, 'accepted', 'empty.expected'), expected_text(DEFAULTS))
    for name, text in ACCEPTED.items():
        write(os.path.join(out, 'accepted', name), text)
    for name, text in REJECTED.items():
        write(os.path.join(out, 'rejected', name), text)


if __name__ == '__main__':
    main()
