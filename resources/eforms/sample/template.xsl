<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:v="urn:corvane:eforms:voyage"
                exclude-result-prefixes="v">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>
  <xsl:template match="/v:VoyageReport">
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Voyage report</title>
        <script src="corvane_Handler.js"></script>
        <script src="corvane.js"></script>
      </head>
      <body>
        <h1>Voyage report <xsl:value-of select="v:Header/v:Flight"/></h1>
        <form id="report">
          <label>Date <input name="Date" value="{v:Header/v:Date}"/></label>
          <label>Commander <input name="Commander" value="{v:Crew/v:Commander}"/></label>
          <label>First officer <input name="FirstOfficer" value="{v:Crew/v:FirstOfficer}"/></label>
          <label>Block fuel (kg) <input name="Block" value="{v:Fuel/v:Block}"/></label>
          <label>Remaining fuel (kg) <input name="Remaining" value="{v:Fuel/v:Remaining}"/></label>
          <label>Remarks <textarea name="Remarks"><xsl:value-of select="v:Remarks"/></textarea></label>
        </form>
        <button id="save" type="button" onclick="corvane.finalizeEForm('save')">Save</button>
        <button id="send" type="button" onclick="corvane.finalizeEForm('send')">Send</button>
        <button id="cancel" type="button" onclick="corvane.finalizeEForm('cancel')">Cancel</button>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
